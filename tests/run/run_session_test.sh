#!/usr/bin/env bash
# run_session_test.sh system-cups|demo-printer|sample-page <build folder>
# The run command's session (scripts/run-session.sh) as a user starts it, in a scratch home with
# no graphical session, one case per call (see CMakeLists.txt beside this file):
#   system-cups   "the system's CUPS" is the test environment's scheduler, which has queues: the
#                 agent uses them, no scheduler of its own is started; SIGTERM ends the session.
#   demo-printer  no scheduler answers: the demo printer's private scheduler starts with the
#                 queue Demo_Label; a job printed to it leaves its bytes and picture; Ctrl-C
#                 (SIGINT to the session's process group) ends it.
#   sample-page   the sample page in headless Chromium against that session
#                 (tests/browser/sample_page_scenario.mjs).
# Each case then checks that nothing the session started is still running.
set -euo pipefail
check=$1 build=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

fail() { echo "FAIL: $*" >&2; exit 1; }
# A part of the test environment: missing means a failure on CI, a skip elsewhere.
need() {
  [ "${CI:-}" = true ] && fail "$1 is missing (scripts/test.sh provides it)"
  echo "SKIP: $1 is missing"
  exit 77
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/run-session-test.XXXXXX")
home=$scratch/home
mkdir -p "$home"
session_pid=
keep=no

# Processes whose environment has this test's home: everything the session started.
leftover_pids() {
  for environ in /proc/[0-9]*/environ; do
    if tr '\0' '\n' 2>/dev/null <"$environ" | grep -qxF "HOME=$home"; then
      basename "$(dirname "$environ")"
    fi
  done
}

# True while the process runs: a zombie (this machine's init may never reap one) does not.
running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  [ "$(echo "${stat##*) }" | cut -c1)" != Z ]
}

describe() {
  for pid in "$@"; do echo "$pid: $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")"; done
}

cleanup() {
  local code=$?
  if [ -n "$session_pid" ] && kill -0 "$session_pid" 2>/dev/null; then
    kill -TERM -- "-$session_pid" 2>/dev/null || true
    sleep 1
  fi
  for pid in $(leftover_pids); do kill -KILL "$pid" 2>/dev/null || true; done
  if [ "$code" -ne 0 ] && [ "$code" -ne 77 ]; then
    echo "--- session output" >&2
    cat "$scratch/session.out" >&2 2>/dev/null || true
    echo "scratch folder kept: $scratch" >&2
  else
    rm -rf "$scratch"
  fi
}
trap cleanup EXIT

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
agent_port=$(free_port)

# Starts the session in a process group of its own (job control on), so that a Ctrl-C can be
# sent to the group as a terminal sends it. `cups_server` is what "the system's CUPS" is.
start_session() {
  local cups_server=$1
  set -m
  env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_STATE_HOME -u CUPS_SERVERROOT HOME="$home" \
    CUPS_SERVER="$cups_server" LUMIVEXORA_PRINT_PORT="$agent_port" \
    "$root/scripts/run-session.sh" "$build" >"$scratch/session.out" 2>&1 &
  session_pid=$!
  set +m
  for _ in $(seq 300); do
    grep -q "^run: sample page: " "$scratch/session.out" && curl -sf --max-time 2 \
      "http://127.0.0.1:$agent_port/v1/health" >/dev/null && return 0
    kill -0 "$session_pid" 2>/dev/null || fail "the session ended at start"
    sleep 0.1
  done
  fail "the session did not come up (no page line or no agent answer)"
}

# Ends the session with a signal and checks that it took everything with it.
end_session() {
  local how=$1 expected=$2 status=0
  case $how in
  ctrl-c) kill -INT -- "-$session_pid" ;;
  # A closed terminal hangs up its whole process group.
  hang-up) kill -HUP -- "-$session_pid" ;;
  *) kill -TERM "$session_pid" ;;
  esac
  wait "$session_pid" || status=$?
  session_pid=
  [ "$status" -eq "$expected" ] || fail "the session ended with $status, not $expected"
  local left
  left=$(leftover_pids)
  [ -z "$left" ] || fail "left running after the session: $(describe $left)"
  ! curl -s --max-time 2 -o /dev/null http://127.0.0.1:3000/ || fail "the page server still answers"
}

state=$home/.local/state/lumivexora-print
case "$check" in
system-cups)
  [ -n "${CUPS_SERVER:-}" ] || need "the private CUPS scheduler (CUPS_SERVER)"
  start_session "$CUPS_SERVER"
  grep -q "^run: CUPS: the system's scheduler and its queues (.*Lumi_Raw.*)$" "$scratch/session.out" ||
    fail "no line naming the system's CUPS"
  [ ! -e "$state/demo-printer" ] || fail "a demo printer was made although the system has queues"
  printers=$(curl -sf "http://127.0.0.1:$agent_port/v1/printers")
  echo "$printers" | grep -q '"name":"Lumi_Raw"' || fail "the agent does not list the system's queues: $printers"
  [ "$(curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:3000/pictures/latest)" = 404 ] ||
    fail "pictures served without a demo printer"
  [ "$(curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:3000/)" = 200 ] || fail "no sample page"
  end_session sigterm 143
  ;;

demo-printer)
  start_session "$scratch/no-scheduler.sock"
  grep -q "^run: CUPS: the system's CUPS has no queue, so a private scheduler" "$scratch/session.out" ||
    fail "no line naming the private CUPS"
  demo=$state/demo-printer
  scheduler=$(cat "$demo/cupsd.pid")
  running "$scheduler" || fail "the private scheduler does not run"
  [ "$(stat -c %a "$demo")" = 700 ] || fail "the demo printer's folder is open to others"
  printers=$(curl -sf "http://127.0.0.1:$agent_port/v1/printers")
  echo "$printers" | grep -q '"name":"Demo_Label","isDefault":true' ||
    fail "the agent does not list the demo queue: $printers"
  # One label through the agent, as a page of the portal-development origin sends it.
  job=$(curl -sf -H "Origin: http://localhost:3000" -H "Content-Type: application/vnd.lumivexora.epl" \
    --data-binary "@$root/fuzz/corpus/epl_validator_fuzz/one-label" \
    "http://127.0.0.1:$agent_port/v1/jobs/7d8f0c52-5d4e-4c35-9d49-3a5f1c2b8e01?runId=7d8f0c52-5d4e-4c35-9d49-3a5f1c2b8e02&printer=Demo_Label")
  number=$(echo "$job" | sed -n 's/.*"cupsJobId":"Demo_Label-\([0-9]*\)".*/\1/p')
  [ -n "$number" ] || fail "the job was not queued: $job"
  pictures=$demo/cups/capture/Demo_Label
  for _ in $(seq 100); do [ -f "$pictures/latest" ] && break; sleep 0.1; done
  cmp -s "$pictures/$number.prn" "$root/fuzz/corpus/epl_validator_fuzz/one-label" ||
    fail "the demo queue did not keep the job's bytes"
  file "$pictures/$number.png" | grep -q "PNG image data, 80 x 80, 1-bit grayscale" ||
    fail "no picture of the job: $(file "$pictures/$number.png")"
  [ "$(curl -sf http://127.0.0.1:3000/pictures/latest)" = "$number" ] || fail "latest is not the job"
  curl -sf "http://127.0.0.1:3000/pictures/$number.png" | cmp -s - "$pictures/$number.png" ||
    fail "the page server does not serve the picture"
  end_session ctrl-c 130
  ! running "$scheduler" || fail "the private scheduler outlived the session"
  [ ! -e "$demo/cupsd.pid" ] || fail "the private scheduler's pid file outlived it"

  # A run that was killed left the pid file of a scheduler that is gone: the next start says
  # nothing of it, and a closed terminal ends that session like Ctrl-C.
  true &
  gone=$!
  wait "$gone"
  echo "$gone" >"$demo/cupsd.pid"
  start_session "$scratch/no-scheduler.sock"
  ! grep -q "No such file" "$scratch/session.out" || fail "the start complained: $(cat "$scratch/session.out")"
  scheduler=$(cat "$demo/cupsd.pid")
  running "$scheduler" || fail "the private scheduler does not run at the second start"
  end_session hang-up 129
  ! running "$scheduler" || fail "the private scheduler outlived the hang-up"
  [ ! -e "$demo/cupsd.pid" ] || fail "the private scheduler's pid file outlived the hang-up"
  ;;

sample-page)
  command -v node >/dev/null 2>&1 || need "node"
  [ -x /usr/bin/chromium ] || need "Debian's chromium"
  [ -d "$root/tests/browser/node_modules/playwright-core" ] || need "playwright-core"
  start_session "$scratch/no-scheduler.sock"
  url=$(sed -n 's/^run: sample page: //p' "$scratch/session.out")
  SAMPLE_PAGE_URL=$url SAMPLE_CUPS_SERVER=$state/demo-printer/cups/cups.sock \
    node "$root/tests/browser/sample_page_scenario.mjs" || fail "the sample page scenario"
  end_session sigterm 143
  ;;

*)
  fail "unknown check $check"
  ;;
esac
echo "PASS: $check"

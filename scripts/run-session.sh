#!/usr/bin/env bash
# Runs the product from a build folder with something to print to and something to print from;
# scripts/run.sh builds and then calls this.
#
# Usage: run-session.sh <build folder> [agent-host arguments]
#
# CUPS: when the system's CUPS has a queue, the agent prints there and nothing else is started.
# Otherwise (no scheduler, or no queue) a private scheduler (scripts/cups/scheduler.sh) runs under
# the user's state folder with one raw queue, Demo_Label, which keeps every job's bytes and
# picture; CUPS_SERVER points the host and the agent at it. The sample page is served on
# http://localhost:3000 (sample-page/). Then, in a graphical session, the tray application
# agent-host (which starts the agent); without one the agent alone. Whatever this run started
# ends with it: when the program ends, on Ctrl-C, on SIGTERM and when its terminal closes
# (SIGHUP).
set -euo pipefail

build=$(cd "${1:?usage: run-session.sh <build folder> [agent-host arguments]}" && pwd)
shift
root=$(cd "$(dirname "$0")/.." && pwd)
agent=$build/libexec/lumivexora-print/lumivexora-print-agent
host=$build/bin/agent-host
preview=$build/bin/lumivexora-label-preview
state=${XDG_STATE_HOME:-$HOME/.local/state}/lumivexora-print
demo=$state/demo-printer
pictures=$demo/cups/capture/Demo_Label
page_port=3000
agent_port=${LUMIVEXORA_PRINT_PORT:-43127}

graphical=no
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then graphical=yes; fi
if [ "$graphical" = yes ]; then program=$host; else program=$agent; fi
for file in "$program" "$preview"; do
  [ -x "$file" ] || { echo "run: $file is missing: build it first (scripts/run.sh does)" >&2; exit 1; }
done

mkdir -p "$state"
# One run at a time owns the demo printer. The lock's descriptor is closed for every program
# started below, so a leftover program never holds it.
exec 9>"$state/run.lock"
if ! flock -n 9; then
  echo "run: another run command is already running for this user ($state/run.lock)" >&2
  exit 1
fi

# True while the process runs (a zombie no longer does).
running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  [ "$(echo "${stat##*) }" | cut -c1)" != Z ]
}

# Sends SIGTERM, waits up to 5 s for the process to end, then kills it; reaps it when it is a
# child of this shell.
stop_process() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 50); do
    running "$pid" || break
    sleep 0.1
  done
  running "$pid" && kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null || true
}

# The private scheduler of this folder, if one runs (a run that was killed may have left it).
demo_scheduler() {
  local pid
  pid=$(cat "$demo/cupsd.pid" 2>/dev/null) || return 1
  [ -n "$pid" ] && { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null |
    grep -qF -- "-c $demo/cups/etc/cupsd.conf" && echo "$pid"
}

# Stops the private scheduler of this folder if one runs; its pid file goes either way.
stop_demo_scheduler() {
  local pid
  if pid=$(demo_scheduler); then stop_process "$pid"; fi
  rm -f "$demo/cupsd.pid"
}

program_pid=
page_pid=
scheduler_started=no
cleanup() {
  trap - EXIT INT TERM HUP
  [ -n "$program_pid" ] && stop_process "$program_pid"
  [ -n "$page_pid" ] && stop_process "$page_pid"
  if [ "$scheduler_started" = yes ]; then stop_demo_scheduler; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# A closed terminal: the scheduler takes SIGHUP as "reload", so it is stopped like the rest.
trap 'exit 129' HUP

# CUPS: the system's queues when it has any (the client tools in the C locale, whatever the
# user's language), else the demo printer.
system_queues=
if [ "$(LC_ALL=C lpstat -r 2>/dev/null || true)" = "scheduler is running" ]; then
  system_queues=$(LC_ALL=C lpstat -p 2>/dev/null | awk '$1 == "printer" { print $2 }' |
    paste -sd ' ' || true)
fi
if [ -n "$system_queues" ]; then
  echo "run: CUPS: the system's scheduler and its queues ($system_queues)"
  pictures=
else
  stop_demo_scheduler
  mkdir -p "$demo"
  chmod 0700 "$demo"
  scheduler_started=yes
  "$root/scripts/cups/scheduler.sh" "$demo" "$preview" 9>&-
  export CUPS_SERVER=$demo/cups/cups.sock CUPS_SERVERROOT=$demo/cups/etc
  LC_ALL=C /usr/sbin/lpadmin -p Demo_Label -E -v "capture:$pictures" \
    -D "Lumivexora demo label printer (pictures of every job)"
  LC_ALL=C /usr/sbin/lpadmin -d Demo_Label
  echo "run: CUPS: the system's CUPS has no queue, so a private scheduler with the demo queue" \
    "Demo_Label runs for this session (CUPS_SERVER=$CUPS_SERVER); each job's bytes and picture:" \
    "$pictures/<job>.prn and <job>.png"
fi

# The sample page.
page_log=$state/sample-page.log
: >"$page_log"
page_arguments=(--port "$page_port" --page "$root/sample-page")
[ -n "$pictures" ] && page_arguments+=(--pictures "$pictures")
/usr/bin/python3 "$root/sample-page/serve.py" "${page_arguments[@]}" </dev/null >>"$page_log" 2>&1 9>&- &
page_pid=$!
for _ in $(seq 100); do
  grep -q "serving on" "$page_log" && break
  kill -0 "$page_pid" 2>/dev/null || break
  sleep 0.05
done
if grep -q "serving on" "$page_log"; then
  url=http://localhost:$page_port/
  [ "$agent_port" != 43127 ] && url="${url}?agent=$agent_port"
  echo "run: sample page: $url"
  if [ "$graphical" = yes ] && command -v xdg-open >/dev/null 2>&1; then
    setsid xdg-open "$url" </dev/null >/dev/null 2>&1 9>&- &
  fi
else
  echo "run: no sample page: $(tail -n 1 "$page_log")" >&2
  page_pid=
fi

if [ "$graphical" = yes ]; then
  "$host" "$@" 9>&- &
else
  echo "run: no graphical session (DISPLAY/WAYLAND_DISPLAY unset): starting the print agent alone"
  "$agent" 9>&- &
fi
program_pid=$!
status=0
wait "$program_pid" || status=$?
program_pid=
exit "$status"

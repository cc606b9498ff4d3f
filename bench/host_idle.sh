#!/usr/bin/env bash
# Idle cost of the tray host and its agent, as fractions of one core.
#
# Runs the Release build of agent-host under Xvfb with its window closed (Escape, as a user
# would), the agent it starts answering health and printer polls every 3 s against the private
# CUPS of scripts/test-env (five queues), and reads the processes' CPU time (including their
# children, such as lpstat) and resident memory from /proc. Before that the agent alone runs
# for a baseline: the difference of the agent's rates is the share of the polls.
#
# Usage: bench/host_idle.sh [seconds with the host, default 600] [baseline seconds, default 120]
# Not part of the test command. Needs xvfb, xdotool and python3 besides the test profile's
# packages.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
duration=${1:-600}
baseline=${2:-120}

build=build/bench-host
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMIVEXORA_TESTS=OFF \
  -DLUMIVEXORA_BENCH=OFF -DLUMIVEXORA_FUZZ=OFF >/dev/null
cmake --build "$build" --target agent-host lumivexora-print-agent >/dev/null
host_program=$root/$build/bin/agent-host
agent_program=$root/$build/libexec/lumivexora-print/lumivexora-print-agent

scratch=$(mktemp -d /tmp/lumivexora-host-idle.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$root/scripts/test-env/stop.sh" || true
  rm -rf "$scratch"
}
trap cleanup EXIT

export LUMIVEXORA_TEST_ENV=$scratch/env
mkdir -p "$LUMIVEXORA_TEST_ENV"
# shellcheck source=/dev/null
source scripts/test-env/start.sh
mkdir -p "$scratch"/{home,data,state,config,runtime}
chmod 700 "$scratch/runtime"
export HOME=$scratch/home XDG_STATE_HOME=$scratch/state XDG_CONFIG_HOME=$scratch/config
export XDG_RUNTIME_DIR=$scratch/runtime LUMIVEXORA_PRINT_DATA_DIR=$scratch/data
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$scratch/no-system-bus
LUMIVEXORA_PRINT_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export LUMIVEXORA_PRINT_PORT

ticks=$(getconf CLK_TCK)
# utime + stime + cutime + cstime of a process, in clock ticks; only its children's with
# "children".
cpu_ticks() {
  sed 's/.*) //' "/proc/$1/stat" |
    awk -v only="${2:-}" '{print (only == "children" ? 0 : $12 + $13) + $14 + $15}'
}
kib() { awk -v f="$2" '$1 == f {print $2}' "/proc/$1/status"; }
fraction() { awk -v t="$1" -v s="$2" -v k="$ticks" 'BEGIN {printf "%.5f", t / k / s}'; }
percent() { awk -v t="$1" -v s="$2" -v k="$ticks" 'BEGIN {printf "%.3f%%", 100 * t / k / s}'; }

# 1. The agent alone: what it costs without anybody asking.
"$agent_program" 2>/dev/null &
agent=$!
pids+=("$agent")
sleep 3
a0=$(cpu_ticks "$agent")
sleep "$baseline"
a1=$(cpu_ticks "$agent")
agent_alone=$((a1 - a0))
kill "$agent"
wait "$agent" 2>/dev/null || true

# 2. The host with its window closed, and the agent it started.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
pids+=("$!")
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.05; done
export DISPLAY=:$(cat "$scratch/display")
unset QT_QPA_PLATFORM
"$host_program" 2>/dev/null &
host=$!
pids+=("$host")
agent=
for _ in $(seq 200); do
  agent=$(pgrep -P "$host" -f lumivexora-print-agent || true)
  [ -n "$agent" ] && break
  sleep 0.05
done
[ -n "$agent" ] || { echo "host_idle: the host started no agent" >&2; exit 1; }
window=$(xdotool search --sync --onlyvisible --limit 1 --name "Агент OSTRIVEL")
xdotool windowfocus "$window"
sleep 0.5
xdotool key Escape
sleep 7
if xdotool search --onlyvisible --name "Агент OSTRIVEL" >/dev/null 2>&1; then
  echo "host_idle: the window is still shown" >&2
  exit 1
fi
log=$XDG_STATE_HOME/lumivexora-print/LumivexoraPrint.log
grep -q " service_ready " "$log" || { echo "host_idle: the agent never got ready" >&2; exit 1; }
polls0=$(grep -c '"GET /v1/health' "$log" || true)
h0=$(cpu_ticks "$host")
a0=$(cpu_ticks "$agent")
c0=$(cpu_ticks "$agent" children)
sleep "$duration"
h1=$(cpu_ticks "$host")
a1=$(cpu_ticks "$agent")
c1=$(cpu_ticks "$agent" children)
polls1=$(grep -c '"GET /v1/health' "$log" || true)
host_rss=$(kib "$host" VmRSS:)
host_hwm=$(kib "$host" VmHWM:)
agent_rss=$(kib "$agent" VmRSS:)
host_cpu=$((h1 - h0))
agent_cpu=$((a1 - a0))

agent_alone_rate=$(fraction "$agent_alone" "$baseline")
agent_rate=$(fraction "$agent_cpu" "$duration")
poll_share=$(awk -v a="$agent_rate" -v b="$agent_alone_rate" 'BEGIN {printf "%.5f", a - b}')
together=$(awk -v h="$(fraction "$host_cpu" "$duration")" -v a="$agent_rate" \
  'BEGIN {printf "%.5f", h + a}')
cat <<REPORT
host_idle: ${duration} s with the window closed, $((polls1 - polls0)) health polls (and as many printer polls); clock tick $((1000 / ticks)) ms
  host CPU:                 $(fraction "$host_cpu" "$duration") of one core ($(percent "$host_cpu" "$duration"))
  agent CPU, polled:        ${agent_rate} of one core ($(percent "$agent_cpu" "$duration"), lpstat included)
    of which its children:  $(fraction $((c1 - c0)) "$duration") of one core (lpstat, lpoptions)
  agent CPU, alone:         ${agent_alone_rate} of one core (${baseline} s before the host started)
  agent CPU of the polls:   ${poll_share} of one core
  host and agent together:  ${together} of one core (goal: under 0.005)
  host resident memory:     ${host_rss} KiB (peak ${host_hwm} KiB); agent ${agent_rss} KiB
REPORT

#!/usr/bin/env bash
# The tray host whose agent ends at once, because another program holds the agent's port: how
# often the host starts the agent, what the host and the agents it starts cost, and how fast the
# log grows, minute by minute.
#
# Usage: bench/host_restart_storm.sh <build folder with bin/agent-host> [seconds, default 600]
# The host runs on the offscreen platform with its own home, state and runtime folders; the port
# is held by a listener that accepts and closes every connection. CPU is user + system time of
# the host and of the agents it started and reaped, from /proc. Not part of the test command.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
duration=${2:-600}
host_program=$build/bin/agent-host
[ -x "$host_program" ] || { echo "no $host_program" >&2; exit 1; }

scratch=$(mktemp -d /tmp/lumivexora-restart-storm.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # The host writes its last lines as it ends.
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch"/{home,state,runtime,data,config,cache}
chmod 700 "$scratch/runtime"
export HOME=$scratch/home XDG_STATE_HOME=$scratch/state XDG_RUNTIME_DIR=$scratch/runtime
export XDG_CONFIG_HOME=$scratch/config XDG_CACHE_HOME=$scratch/cache
export LUMIVEXORA_PRINT_DATA_DIR=$scratch/data QT_QPA_PLATFORM=offscreen
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$scratch/no-system-bus

# Another program on the agent's port.
python3 - "$scratch/port" <<'PY' &
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0))
s.listen(64)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
while True:
    c, _ = s.accept()
    c.close()
PY
pids+=("$!")
for _ in $(seq 100); do [ -s "$scratch/port" ] && break; sleep 0.05; done
LUMIVEXORA_PRINT_PORT=$(cat "$scratch/port")
export LUMIVEXORA_PRINT_PORT

ticks=$(getconf CLK_TCK)
# utime + stime of the host, and cutime + cstime: the agents it started and reaped.
cpu() { sed 's/.*) //' "/proc/$1/stat" | awk -v f="$2" '{print f == "own" ? $12 + $13 : $14 + $15}'; }
log=$XDG_STATE_HOME/lumivexora-print/LumivexoraPrint.log
size() { cat "$log"* 2>/dev/null | wc -c; }
launches() { cat "$log"* 2>/dev/null | grep -c ' helper_launch_begin ' || true; }

"$host_program" >/dev/null 2>&1 &
host=$!
pids+=("$host")
sleep 2
printf 'minute  launches  host CPU  agents CPU  log bytes\n'
first_rate=
last_rate=
total_host=0
total_agents=0
l0=$(launches)
b0=$(size)
h0=$(cpu "$host" own)
a0=$(cpu "$host" children)
start_launches=$l0
start_bytes=$b0
elapsed=0
minute=0
while [ "$elapsed" -lt "$duration" ]; do
  step=$((duration - elapsed < 60 ? duration - elapsed : 60))
  sleep "$step"
  elapsed=$((elapsed + step))
  minute=$((minute + 1))
  l1=$(launches)
  b1=$(size)
  h1=$(cpu "$host" own)
  a1=$(cpu "$host" children)
  rate=$(awk -v n=$((l1 - l0)) -v s="$step" 'BEGIN {printf "%.0f", n * 60 / s}')
  [ -n "$first_rate" ] || first_rate=$rate
  last_rate=$rate
  printf '%6d  %8s  %7.1f%%  %9.1f%%  %9d\n' "$minute" "$rate" \
    "$(awk -v t=$((h1 - h0)) -v s="$step" -v k="$ticks" 'BEGIN {print 100 * t / k / s}')" \
    "$(awk -v t=$((a1 - a0)) -v s="$step" -v k="$ticks" 'BEGIN {print 100 * t / k / s}')" \
    $((b1 - b0))
  total_host=$((total_host + h1 - h0))
  total_agents=$((total_agents + a1 - a0))
  l0=$l1 b0=$b1 h0=$h1 a0=$a1
done
cat <<REPORT
restart storm: ${duration} s with the agent's port held by another program
  launches:           $((l0 - start_launches)) in all; ${first_rate}/min in the first minute, ${last_rate}/min in the last
  host CPU:           $(awk -v t="$total_host" -v s="$duration" -v k="$ticks" 'BEGIN {printf "%.1f%%", 100 * t / k / s}') of one core
  agents' CPU:        $(awk -v t="$total_agents" -v s="$duration" -v k="$ticks" 'BEGIN {printf "%.1f%%", 100 * t / k / s}') of one core
  log written:        $(( (b0 - start_bytes) / 1024 )) KiB (current and previous file now: $(( $(size) / 1024 )) KiB)
REPORT

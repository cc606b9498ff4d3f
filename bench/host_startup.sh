#!/usr/bin/env bash
# Start-up of the tray host on a real X display (Xvfb with a tray panel) beside the agent's own
# start-up, median of N runs:
#   host: exec -> status window mapped; exec -> the agent's first healthy answer as the host
#         logs it (service_ready); resident memory 5 s after the window was closed (hidden)
#   agent alone: exec -> first 200 from /v1/health; its resident memory when idle
# Usage: bench/host_startup.sh <build dir with bin/agent-host> [runs]
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
runs=${2:-5}
host_bin=$build/bin/agent-host
agent_bin=$build/libexec/lumivexora-print/lumivexora-print-agent
work=$(mktemp -d /tmp/host-startup.XXXXXX)
display=:$((RANDOM % 200 + 300))
now_ms() { echo $(($(date +%s%N) / 1000000)); }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
iso_ms() { date -d "$1" +%s%3N; }

Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
cleanup() { kill "$xvfb" 2>/dev/null || true; pkill -P $$ 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
export DISPLAY=$display
sleep 1
trayer --edge top --align right --widthtype request --height 32 >/dev/null 2>&1 &
sleep 1

for i in $(seq "$runs"); do
  run=$work/run$i
  mkdir -p "$run/rt" && chmod 700 "$run/rt"
  port=$((40000 + RANDOM % 20000))
  start=$(now_ms)
  HOME=$run/home XDG_STATE_HOME=$run/state XDG_RUNTIME_DIR=$run/rt LUMIVEXORA_PRINT_PORT=$port \
    LUMIVEXORA_PRINT_DATA_DIR=$run/data QT_QPA_PLATFORM=xcb dbus-run-session -- "$host_bin" \
    >/dev/null 2>&1 &
  # Gives up after 20 s instead of hanging the whole run.
  deadline=$(($(now_ms) + 20000))
  until id=$(xdotool search --onlyvisible --name '^Агент OSTRIVEL ' 2>/dev/null); do
    (($(now_ms) < deadline)) || { echo "no window within 20 s" >&2; exit 1; }
  done
  echo $(($(now_ms) - start)) >>"$work/window"
  log=$run/state/lumivexora-print/LumivexoraPrint.log
  until grep -q ' service_ready ' "$log" 2>/dev/null; do sleep 0.005; done
  ready=$(grep ' service_ready ' "$log" | head -1 | cut -d' ' -f1)
  echo $(($(iso_ms "$ready") - start)) >>"$work/ready"
  # Escape closes (hides) the status window, as its close button does.
  xdotool key --window "$id" Escape 2>/dev/null || true
  # A key left down would repeat into the next run's window and close it at once.
  xdotool keyup Escape 2>/dev/null || true
  sleep 5
  host_pid=$(pgrep -n -f "^$host_bin")
  agent_pid=$(pgrep -n -f "^$agent_bin")
  if xdotool search --onlyvisible --name '^Агент OSTRIVEL ' >/dev/null 2>&1; then
    echo "warning: the window is still shown" >&2
  fi
  rss_kib "$host_pid" >>"$work/host_rss"
  rss_kib "$agent_pid" >>"$work/agent_under_host_rss"
  kill -TERM "$host_pid"
  sleep 0.5

  start=$(now_ms)
  LUMIVEXORA_PRINT_PORT=$port LUMIVEXORA_PRINT_DATA_DIR=$run/data2 HOME=$run/home "$agent_bin" \
    2>/dev/null &
  agent=$!
  until curl -sf "http://127.0.0.1:$port/v1/health" >/dev/null; do :; done
  echo $(($(now_ms) - start)) >>"$work/agent_ready"
  sleep 2
  rss_kib "$agent" >>"$work/agent_rss"
  kill -INT "$agent"
  wait "$agent" 2>/dev/null || true
done

printf 'runs: %s\n' "$runs"
printf 'host: exec -> window shown     %6s ms\n' "$(median <"$work/window")"
printf 'host: exec -> agent ready       %6s ms\n' "$(median <"$work/ready")"
printf 'agent alone: exec -> health 200 %6s ms\n' "$(median <"$work/agent_ready")"
printf 'host RSS, window hidden         %6s KiB\n' "$(median <"$work/host_rss")"
printf 'agent RSS under the host        %6s KiB\n' "$(median <"$work/agent_under_host_rss")"
printf 'agent RSS alone                 %6s KiB\n' "$(median <"$work/agent_rss")"

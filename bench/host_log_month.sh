#!/usr/bin/env bash
# The diagnostic log after a month of polls. A month of the agent's request lines for the host's
# own polls (a health and a printers request every 3 s: 864 000 of each in 30 days, in the agent's
# line form) goes through the real host program as its agent's output, as fast as the host takes
# it; the script then gives the size of the log's current and previous file and checks that
# the last lines arrived whole and in order.
#
# Usage: bench/host_log_month.sh <build folder with bin/agent-host> [days, default 30]
# The host runs on the offscreen platform from a copy of the build's layout whose agent is a
# script writing the lines, in its own home and state folders. Not part of the test command.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
days=${2:-30}
[ -x "$build/bin/agent-host" ] || { echo "no $build/bin/agent-host" >&2; exit 1; }

scratch=$(mktemp -d /tmp/lumivexora-log-month.XXXXXX)
host=
cleanup() {
  if [ -n "$host" ]; then
    kill "$host" 2>/dev/null || true
    wait "$host" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch"/{bin,libexec/lumivexora-print,home,state,runtime,data,config,cache}
chmod 700 "$scratch/runtime"
# The host finds its agent at ../libexec/lumivexora-print/ beside its own folder.
cp "$build/bin/agent-host" "$scratch/bin/"
polls=$((days * 24 * 3600 / 3))
cat >"$scratch/libexec/lumivexora-print/lumivexora-print-agent" <<AGENT
#!/bin/sh
awk -v polls=$polls 'BEGIN {
  for (i = 0; i < polls; i++) {
    t = i * 3
    stamp = sprintf("2026-01-%02d %02d:%02d:%02d,%03d", 1 + int(t / 86400), int(t / 3600) % 24,
                    int(t / 60) % 60, t % 60, i % 1000)
    printf "%s INFO HTTP 127.0.0.1 - \\"GET /v1/health HTTP/1.1\\" 200 -\\n", stamp
    printf "%s INFO HTTP 127.0.0.1 - \\"GET /v1/printers HTTP/1.1\\" 200 - %07d\\n", stamp, i
  }
}'
echo "month written"
exec sleep 100000
AGENT
chmod +x "$scratch/libexec/lumivexora-print/lumivexora-print-agent"
export HOME=$scratch/home XDG_STATE_HOME=$scratch/state XDG_RUNTIME_DIR=$scratch/runtime
export XDG_CONFIG_HOME=$scratch/config XDG_CACHE_HOME=$scratch/cache
export LUMIVEXORA_PRINT_DATA_DIR=$scratch/data QT_QPA_PLATFORM=offscreen
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$scratch/no-system-bus
# Nothing answers on this port: the agent here only writes.
LUMIVEXORA_PRINT_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export LUMIVEXORA_PRINT_PORT

log=$XDG_STATE_HOME/lumivexora-print/LumivexoraPrint.log
start=$(date +%s)
"$scratch/bin/agent-host" >/dev/null 2>&1 &
host=$!
until grep -qs '^month written$' "$log" "$log.1"; do
  kill -0 "$host" 2>/dev/null || { echo "host_log_month: the host ended" >&2; exit 1; }
  sleep 1
done
seconds=$(($(date +%s) - start))
kill "$host"
wait "$host" 2>/dev/null || true
host=

# What the agent wrote: its two lines per poll, each of a fixed length.
pair=$(sed -n '/^awk/,/^}'"'"'$/p' "$scratch/libexec/lumivexora-print/lumivexora-print-agent" |
  sed 's/-v polls=[0-9]*/-v polls=1/' | sh | wc -c)
written=$((polls * pair))
current=$(stat -c %s "$log")
previous=$(stat -c %s "$log.1" 2>/dev/null || echo 0)
last=$(grep -h 'GET /v1/printers' "$log" | tail -1 | awk '{print $NF}')
# The printers lines of both files, in order and without a gap, up to the month's last one.
files=("$log")
[ -f "$log.1" ] && files=("$log.1" "$log")
gaps=$(cat "${files[@]}" | awk '/GET \/v1\/printers/ {
  n = $NF + 0; if (seen && n != previous + 1) gaps++; previous = n; seen = 1 } END {print gaps + 0}')
mib() { awk -v b="$1" 'BEGIN {printf "%.1f MiB", b / 1048576}'; }
cat <<REPORT
log after ${days} days of polls ($polls health and $polls printers lines, $(mib $written) written by the agent, taken in ${seconds} s)
  current file:   $(mib "$current")
  previous file:  $(mib "$previous")
  together:       $(mib $((current + previous)))
  last printers line: $last of $((polls - 1)); gaps between consecutive lines: $gaps
REPORT

#!/usr/bin/env bash
# Runs bench/batch_print_bench against a private CUPS scheduler that keeps CUPS's default job
# history (500 jobs), with the test queues of scripts/test-env/cups/start.sh.
#
#   bench/batch_print.sh <build folder> [batch_print_bench arguments...]
# e.g. bench/batch_print.sh build/release --agent /tmp/older-agent
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: batch_print.sh <build folder> [arguments]}" && pwd)
shift
scratch=$(mktemp -d /tmp/batch-print-bench.XXXXXX)
stop() {
  if [ -f "$scratch/cupsd.pid" ]; then
    pid=$(cat "$scratch/cupsd.pid")
    kill "$pid" 2>/dev/null || true
    # The scheduler writes its cache as it ends.
    for _ in $(seq 100); do
      [ -d "/proc/$pid" ] && ! grep -q '^State:.*Z' "/proc/$pid/status" 2>/dev/null || break
      sleep 0.1
    done
  fi
  rm -rf "$scratch"
}
trap stop EXIT
"$root/scripts/test-env/cups/start.sh" "$scratch" >/dev/null
export CUPS_SERVER=$scratch/cups/cups.sock
export CUPS_SERVERROOT=$scratch/cups/etc
# The test scheduler keeps every job; a desk's CUPS keeps the last 500.
kill "$(cat "$scratch/cupsd.pid")"
while kill -0 "$(cat "$scratch/cupsd.pid")" 2>/dev/null; do sleep 0.1; done
sed -i 's/^MaxJobs .*/MaxJobs 500/' "$scratch/cups/etc/cupsd.conf"
/usr/sbin/cupsd -f -c "$scratch/cups/etc/cupsd.conf" -s "$scratch/cups/etc/cups-files.conf" \
  </dev/null >>"$scratch/cups/log/cupsd.out" 2>&1 &
echo $! >"$scratch/cupsd.pid"
for _ in $(seq 100); do
  [ "$(/usr/bin/lpstat -r 2>/dev/null)" = "scheduler is running" ] && break
  sleep 0.1
done
"$build/bench/batch_print_bench" "$@"

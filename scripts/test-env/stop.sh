#!/usr/bin/env bash
# Stops what scripts/test-env/start.sh started and removes its scratch folder and the run's
# temporary folder.
# Usage: stop.sh [<folder>]: given a folder, the run's temporary folder (the tests' scratch
# folders, which a test that failed keeps) is moved there instead of removed.
set -u
env_dir=${LUMIVEXORA_TEST_ENV:-}
keep_in=${1:-}
[ -n "$env_dir" ] && [ -d "$env_dir" ] || exit 0
run_tmp=$(cat "$env_dir/tmpdir" 2>/dev/null || true)
case $run_tmp in /tmp/lvt.*) ;; *) run_tmp= ;; esac
# Ends every Wine process of the scratch prefix, the wineserver last. Wine finds its server
# folder in the run's temporary folder.
if [ -d "$env_dir/wine" ]; then
  TMPDIR=${run_tmp:-${TMPDIR:-/tmp}} WINEPREFIX="$env_dir/wine" /usr/lib/wine/wineserver64 -k \
    2>/dev/null || true
fi
for pidfile in "$env_dir"/*.pid; do
  [ -f "$pidfile" ] || continue
  kill "$(cat "$pidfile")" 2>/dev/null || true
done
sleep 0.2
if [ -n "$run_tmp" ] && [ -d "$run_tmp" ]; then
  if [ -n "$keep_in" ]; then
    mv "$run_tmp" "$keep_in/tmp" || true
  else
    rm -rf "$run_tmp"
  fi
fi
rm -rf "$env_dir"

#!/usr/bin/env bash
# Stops what scripts/test-env/start.sh started and removes its scratch folder.
# Usage: stop.sh [<folder>]: given a folder, the tests' temporary folder (their scratch folders,
# kept by a test that failed) is moved there first.
set -u
env_dir=${LUMIVEXORA_TEST_ENV:-}
keep_in=${1:-}
[ -n "$env_dir" ] && [ -d "$env_dir" ] || exit 0
# Ends every Wine process of the scratch prefix, the wineserver last. Wine finds its server
# folder in the temporary folder of the run.
if [ -d "$env_dir/wine" ]; then
  TMPDIR="$env_dir/tmp" WINEPREFIX="$env_dir/wine" /usr/lib/wine/wineserver64 -k 2>/dev/null ||
    true
fi
for pidfile in "$env_dir"/*.pid; do
  [ -f "$pidfile" ] || continue
  kill "$(cat "$pidfile")" 2>/dev/null || true
done
sleep 0.2
if [ -n "$keep_in" ] && [ -d "$env_dir/tmp" ]; then
  mv "$env_dir/tmp" "$keep_in/" || true
fi
rm -rf "$env_dir"

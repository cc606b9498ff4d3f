#!/usr/bin/env bash
# Stops what scripts/test-env/start.sh started and removes its scratch folder.
set -u
env_dir=${LUMIVEXORA_TEST_ENV:-}
[ -n "$env_dir" ] && [ -d "$env_dir" ] || exit 0
# Ends every Wine process of the scratch prefix, the wineserver last.
if [ -d "$env_dir/wine" ]; then
  WINEPREFIX="$env_dir/wine" /usr/lib/wine/wineserver64 -k 2>/dev/null || true
fi
for pidfile in "$env_dir"/*.pid; do
  [ -f "$pidfile" ] || continue
  kill "$(cat "$pidfile")" 2>/dev/null || true
done
sleep 0.2
rm -rf "$env_dir"

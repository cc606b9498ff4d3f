#!/usr/bin/env bash
# Stops what scripts/test-env/start.sh started and removes its scratch folder.
set -u
env_dir=${LUMIVEXORA_TEST_ENV:-}
[ -n "$env_dir" ] && [ -d "$env_dir" ] || exit 0
for pidfile in "$env_dir"/*.pid; do
  [ -f "$pidfile" ] || continue
  kill "$(cat "$pidfile")" 2>/dev/null || true
done
sleep 0.2
rm -rf "$env_dir"

#!/usr/bin/env bash
# Sets up, builds both programs in Release and runs the product: in a graphical session the
# tray application agent-host (which starts and supervises the agent); without one the print
# agent alone in the foreground on 127.0.0.1:43127 (Ctrl-C stops it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/setup.sh run
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMIVEXORA_TESTS=OFF \
  -DLUMIVEXORA_BENCH=OFF -DLUMIVEXORA_FUZZ=OFF
cmake --build build/run --target lumivexora-print-agent agent-host

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/run/bin/agent-host "$@"
fi
echo "run: no graphical session (DISPLAY/WAYLAND_DISPLAY unset): starting the print agent alone"
exec build/run/libexec/lumivexora-print/lumivexora-print-agent

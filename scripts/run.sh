#!/usr/bin/env bash
# Sets up, builds the programs in Release and runs the product (scripts/run-session.sh): with a
# demo label printer when the system's CUPS has no queue, the sample page on
# http://localhost:3000, and in a graphical session the tray application agent-host (which
# starts and supervises the agent); without one the print agent alone in the foreground on
# 127.0.0.1:43127. Ctrl-C stops it and everything it started.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/setup.sh run
# Built to be used, as a package is: a compiler's new warning must not keep it from running.
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMIVEXORA_TESTS=OFF \
  -DLUMIVEXORA_BENCH=OFF -DLUMIVEXORA_FUZZ=OFF -DLUMIVEXORA_WERROR=OFF
cmake --build build/run --target lumivexora-print-agent agent-host lumivexora-label-preview

exec scripts/run-session.sh build/run "$@"

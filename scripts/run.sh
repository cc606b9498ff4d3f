#!/usr/bin/env bash
# Sets up, builds in Release and starts the print agent in the foreground on 127.0.0.1:43127.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/setup.sh run
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMIVEXORA_TESTS=OFF \
  -DLUMIVEXORA_BENCH=OFF -DLUMIVEXORA_FUZZ=OFF
cmake --build build/run --target lumivexora-print-agent

exec build/run/agent/lumivexora-print-agent

#!/usr/bin/env bash
# Builds the Debian package from this tree: the programs in Release, then CPack. Prints the
# path of build/package/OSTRIVEL-Agent-<version>-Linux-x86_64.deb; install it with
# `sudo apt install ./build/package/OSTRIVEL-Agent-<version>-Linux-x86_64.deb`.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/setup.sh package
build=build/package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMIVEXORA_TESTS=OFF \
  -DLUMIVEXORA_BENCH=OFF -DLUMIVEXORA_FUZZ=OFF -DLUMIVEXORA_WERROR=OFF
cmake --build "$build"
rm -f "$build"/OSTRIVEL-Agent-*-Linux-x86_64.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$root/$build"/OSTRIVEL-Agent-*-Linux-x86_64.deb

#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test
# through ctest, in a private test environment (its own CUPS scheduler and D-Bus session).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/setup.sh test

# Every C++ file of the repository follows .clang-format; a file that does not fails the run.
git ls-files -z '*.cpp' '*.hpp' '*.h' | xargs -0 -r clang-format --dry-run --Werror

# The Windows agent, cross-compiled with MinGW-w64 (POSIX threads); the tests run it under Wine.
windows_build=build/windows
cmake -S . -B "$windows_build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DLUMIVEXORA_WERROR=ON
cmake --build "$windows_build"
windows_agent=$root/$windows_build/libexec/lumivexora-print/lumivexora-print-agent.exe

build=build/test
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld \
  -DLUMIVEXORA_SANITIZE=ON -DLUMIVEXORA_WERROR=ON \
  -DLUMIVEXORA_FUZZ=ON -DLUMIVEXORA_BENCH=ON \
  -DLUMIVEXORA_WINDOWS_AGENT="$windows_agent"
cmake --build "$build"

# clang-tidy with the checks of .clang-tidy over the agent, the host, the preview and common/
# (the files of this build's compile commands), one file per core; any finding fails the run and
# is shown alone.
tidy_log=$(mktemp)
if ! run-clang-tidy -p "$build" -j "$(nproc)" -quiet "^$root/(agent|common|host|preview)/" \
  >"$tidy_log" 2>&1; then
  # Its colour codes off, and its progress lines.
  sed -e 's/\x1b\[[0-9;]*m//g' "$tidy_log" |
    grep -v -E '^(clang-tidy|[0-9]+ warnings? generated|Suppressed [0-9]+ warnings|Use -header-filter)' >&2 ||
    true
  rm -f "$tidy_log"
  exit 1
fi
rm -f "$tidy_log"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The tests and their tools read and print UTF-8 whatever the user's locale, also where none is
# set (a minimal system, a container, `su -`, `env -i`): window titles, patterns, messages.
export LC_ALL=C.UTF-8
unset LANGUAGE

# The test environment lives in one scratch folder and ends with this script; so does the
# temporary folder of everything the tests run (scripts/test-env/start.sh). A failed run keeps
# the tests' scratch folders and says where.
outer_tmp=${TMPDIR:-/tmp}
export LUMIVEXORA_TEST_ENV=$(mktemp -d "$outer_tmp/lumivexora-test-env.XXXXXX")
cleanup() {
  local status=$? kept=
  if [ "$status" -ne 0 ]; then
    kept=$(mktemp -d "$outer_tmp/lumivexora-test-kept.XXXXXX") || kept=
  fi
  "$root/scripts/test-env/stop.sh" ${kept:+"$kept"} || true
  if [ -n "$kept" ]; then
    if [ -n "$(ls -A "$kept/tmp" 2>/dev/null)" ]; then
      echo "test: the scratch folders of this run are kept in $kept/tmp" >&2
    else
      rm -rf "$kept"
    fi
  fi
}
trap cleanup EXIT
source scripts/test-env/start.sh

cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 600

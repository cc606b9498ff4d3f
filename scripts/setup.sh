#!/usr/bin/env bash
# Installs the Debian packages a profile needs: "run" (build and run the product), "package"
# (also what builds the Debian package) or "test" (also the tests, fuzzers and the test
# environment). Packages already present are skipped.
set -euo pipefail

profile=${1:-run}

run_packages=(
  ca-certificates g++ cmake ninja-build pkg-config
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libssl-dev libcurl4-openssl-dev libsecret-1-dev libpng-dev
  cups-client
  qt6-base-dev
  # The run command's demo printer (a private scheduler) and its sample page's server; curl
  # for the README's first look at the agent.
  cups-daemon python3 curl
)
test_packages=(
  clang clang-format clang-tidy libclang-rt-14-dev lld
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  cups cups-bsd
  dbus dbus-x11 gnome-keyring libsecret-tools
  openssl g++-mingw-w64-x86-64-posix wine64
  procps psmisc
  xvfb xauth trayer xdotool x11-utils
  dpkg-dev file lintian desktop-file-utils iproute2
)

# CPack's dependency list comes from dpkg-shlibdeps, which needs `file`.
package_packages=(dpkg-dev file)

packages=("${run_packages[@]}")
if [ "$profile" = package ]; then
  packages+=("${package_packages[@]}")
fi
if [ "$profile" = test ]; then
  packages+=("${test_packages[@]}")
  # The relay page's browser test: Debian's chromium, driven from Node.js (any node already on
  # the PATH will do).
  packages+=(chromium)
  if ! command -v node >/dev/null 2>&1; then
    packages+=(nodejs npm)
  fi
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The relay page's browser test drives chromium with the pinned playwright-core from npm,
# installed next to the scenario unless that version is already there.
if [ "$profile" = test ]; then
  browser_dir=$(cd "$(dirname "$0")/../tests/browser" && pwd)
  want=$(cd "$browser_dir" && node -p "require('./package.json').devDependencies['playwright-core']")
  have=$(cd "$browser_dir" &&
    node -p "require('./node_modules/playwright-core/package.json').version" 2>/dev/null || true)
  if [ "$want" != "$have" ]; then
    echo "setup: installing playwright-core $want for the browser test"
    (cd "$browser_dir" && npm ci --no-audit --no-fund)
  fi
fi

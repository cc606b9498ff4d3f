#!/usr/bin/env bash
# package_test.sh build|lintian|contents|starts <build folder> <.deb> [<version>]
# One check of the Debian package per call (see CMakeLists.txt beside this file).
set -euo pipefail
check=$1 build=$2 deb=$3 version=${4:-}

fail() { echo "FAIL: $*" >&2; exit 1; }
# A tool of the test environment: missing means a failure on CI, a skip elsewhere.
need() {
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      [ "${CI:-}" = true ] && fail "$tool is missing (scripts/setup.sh test installs it)"
      echo "SKIP: $tool is missing"; exit 77
    fi
  done
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/package-test.XXXXXX")
keep=no
cleanup() {
  local code=$?
  [ -n "${host_pid:-}" ] && kill -9 "$host_pid" 2>/dev/null || true
  if [ "$code" -ne 0 ] && [ "$code" -ne 77 ]; then
    echo "scratch folder kept: $scratch" >&2
  else
    rm -rf "$scratch"
  fi
}
trap cleanup EXIT

unpack() {
  need dpkg-deb
  dpkg-deb -x "$deb" "$scratch/root"
}

case "$check" in
build)
  need cpack dpkg-shlibdeps file
  rm -f "$deb"
  (cd "$build" && cpack -G DEB -B "$(dirname "$deb")" >"$scratch/cpack.log" 2>&1) ||
    { cat "$scratch/cpack.log" >&2; fail "cpack"; }
  [ -f "$deb" ] || fail "no $deb"
  ;;

lintian)
  need lintian
  # Errors fail; warnings and notes are printed for the reader.
  lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"
  ;;

contents)
  need desktop-file-validate
  unpack
  root=$scratch/root
  for path in usr/bin/agent-host usr/bin/lumivexora-label-preview \
    usr/libexec/lumivexora-print/lumivexora-print-agent; do
    [ -x "$root/$path" ] || fail "$path missing or not executable"
  done
  entry=$root/usr/share/applications/agent-host.desktop
  desktop-file-validate "$entry" || fail "desktop entry"
  grep -qx 'Exec=agent-host %u' "$entry" || fail "Exec line"
  grep -qx 'MimeType=x-scheme-handler/ostrivel;' "$entry" || fail "URL-scheme handler line"
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "SVG icon"
  for size in 16 22 24 32 48 64 128 256; do
    png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png
    [ -f "$png" ] || fail "icon ${size}x${size}"
    file "$png" | grep -q "PNG image data, $size x $size" || fail "icon $png is not $size x $size"
  done
  unit=$root/usr/lib/systemd/user/lumivexora-print-agent.service
  [ -f "$unit" ] || fail "systemd user unit"
  grep -qx 'ExecStart=/usr/libexec/lumivexora-print/lumivexora-print-agent' "$unit" ||
    fail "unit starts another program"
  # Shipped, not enabled: no .wants link anywhere and no maintainer script to make one.
  [ -z "$(find "$root" -path '*.wants*')" ] || fail "unit enabled in the package"
  dpkg-deb -e "$deb" "$scratch/control"
  for script in postinst preinst postrm prerm; do
    [ ! -e "$scratch/control/$script" ] || fail "maintainer script $script"
  done
  control=$scratch/control/control
  grep -qx "Version: $version" "$control" || fail "package version is not $version"
  grep -qx 'Package: ostrivel-agent' "$control" || fail "package name"
  depends=$(sed -n 's/^Depends: //p' "$control")
  for dependency in cups-client libcurl4 libsecret-1-0 libqt6widgets6 libqt6network6 libpng16-16 \
    libc6; do
    echo "$depends" | grep -q "$dependency" || fail "Depends lacks $dependency: $depends"
  done
  [ "$(basename "$deb")" = "OSTRIVEL-Agent-$version-Linux-x86_64.deb" ] || fail "file name"
  ;;

starts)
  need dpkg-deb unshare ip curl
  unpack
  root=$scratch/root
  # A network of its own: a free port for sure, and the host's update check reaches nobody. Root
  # makes one; another user needs a user namespace of its own for it, where the kernel gives one
  # (not in a chroot, nor where unprivileged user namespaces are off).
  network=(unshare --net)
  if [ "$(id -u)" -ne 0 ]; then
    network=(unshare --user --map-root-user --net)
    if ! "${network[@]}" -- true 2>"$scratch/unshare.err"; then
      reason="needs root, or a user namespace for this user, for a network of its own ($(head -n 1 "$scratch/unshare.err"))"
      [ "${CI:-}" = true ] && fail "$reason"
      echo "SKIP: $reason"
      exit 77
    fi
  fi
  "${network[@]}" -- bash -c '
    set -euo pipefail
    ip link set lo up
    root=$1 scratch=$2 version=$3
    export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config XDG_STATE_HOME=$scratch/state
    export XDG_RUNTIME_DIR=$scratch/runtime XDG_DATA_HOME=$scratch/data
    export LUMIVEXORA_PRINT_DATA_DIR=$scratch/agent-data LUMIVEXORA_PRINT_PORT=43199
    export QT_QPA_PLATFORM=offscreen
    unset DBUS_SESSION_BUS_ADDRESS
    mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
    log=$XDG_STATE_HOME/lumivexora-print/LumivexoraPrint.log
    "$root/usr/bin/agent-host" >"$scratch/host.out" 2>&1 &
    host_pid=$!
    trap "kill -9 $host_pid 2>/dev/null || true" EXIT
    ready=no
    for _ in $(seq 1 300); do
      if grep -q " service_ready " "$log" 2>/dev/null; then ready=yes; break; fi
      sleep 0.1
    done
    [ "$ready" = yes ] || { cat "$log" "$scratch/host.out" >&2 || true; echo "FAIL: no health answer" >&2; exit 1; }
    # The agent answering is the one from the unpacked package, started by this host.
    agent_pid=$(pgrep -P "$host_pid" -f lumivexora-print-agent)
    [ "$(readlink "/proc/$agent_pid/exe")" = "$root/usr/libexec/lumivexora-print/lumivexora-print-agent" ] ||
      { echo "FAIL: agent is $(readlink "/proc/$agent_pid/exe")" >&2; exit 1; }
    health=$(curl -sf --max-time 5 http://127.0.0.1:43199/v1/health)
    echo "$health" | grep -q "\"version\":\"$version\"" || { echo "FAIL: health $health" >&2; exit 1; }
    # A logout: the host ends and takes the agent with it.
    kill -TERM "$host_pid"
    for _ in $(seq 1 100); do kill -0 "$agent_pid" 2>/dev/null || break; sleep 0.1; done
    ! kill -0 "$agent_pid" 2>/dev/null || { echo "FAIL: agent left behind" >&2; exit 1; }
    grep -q " app_terminate" "$log" || { echo "FAIL: no app_terminate" >&2; exit 1; }
  ' starts "$root" "$scratch" "$version"
  ;;

*)
  fail "unknown check $check"
  ;;
esac

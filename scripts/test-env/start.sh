# Sourced by scripts/test.sh: starts the private services the tests use and exports where they
# are. Each service adds its own block; the machine's own configuration is never touched.
: "${LUMIVEXORA_TEST_ENV:?}"

# A part that does not come up ends the run here, with what it said: tests must never pass by
# finding no environment to run against.
test_env_failed() {
  echo "test-env: $1" >&2
  shift
  for log in "$@"; do
    [ -s "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }
  done
  return 1
}

# Everything the tests and the tools they run leave in a temporary folder (their scratch
# folders, Wine's server folder, lintian's caches) lands in a temporary folder of the run's own,
# which stop.sh removes; Qt's runtime folder lies in the scratch folder. The temporary folder's
# name is short: the tests' Unix sockets lie in folders under it, and a socket's path has at
# most 107 bytes. Another user's program that a test runs (as the user nobody) may pass through
# it, as through /tmp.
chmod 0711 "$LUMIVEXORA_TEST_ENV"
TMPDIR=$(mktemp -d /tmp/lvt.XXXXXX) ||
  test_env_failed "no temporary folder for the run" || return 1
chmod 0711 "$TMPDIR"
echo "$TMPDIR" >"$LUMIVEXORA_TEST_ENV/tmpdir"
export TMPDIR
mkdir -p "$LUMIVEXORA_TEST_ENV/runtime"
chmod 0700 "$LUMIVEXORA_TEST_ENV/runtime"
export XDG_RUNTIME_DIR="$LUMIVEXORA_TEST_ENV/runtime"

# CUPS: a private scheduler listening only on a socket in the scratch folder, with test queues
# (see scripts/test-env/cups/start.sh). The bytes of job N of queue Q land unchanged in
# $LUMIVEXORA_CUPS_CAPTURE/Q/N.prn. CUPS_SERVERROOT lets the client tools read the private
# scheduler's printer descriptions (lpoptions -l).
"$(dirname "${BASH_SOURCE[0]}")/cups/start.sh" "$LUMIVEXORA_TEST_ENV" ||
  test_env_failed "the private CUPS scheduler did not come up" || return 1
export CUPS_SERVER="$LUMIVEXORA_TEST_ENV/cups/cups.sock"
export CUPS_SERVERROOT="$LUMIVEXORA_TEST_ENV/cups/etc"
export LUMIVEXORA_CUPS_CAPTURE="$LUMIVEXORA_TEST_ENV/cups/capture"

# Secret Service: a private D-Bus session bus (no service activation, so nothing can start a
# keyring daemon of the machine's own) and gnome-keyring's secrets component under a private
# home, its login keyring created and unlocked with a test password. The credential tests find
# it through DBUS_SESSION_BUS_ADDRESS; the user's own session and keyrings are never touched.
keyring_dir="$LUMIVEXORA_TEST_ENV/keyring"
mkdir -p "$keyring_dir/home" "$keyring_dir/data" "$keyring_dir/runtime"
chmod 700 "$keyring_dir" "$keyring_dir/runtime"
cat >"$keyring_dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$keyring_dir/bus.socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$keyring_dir/bus.conf" --nofork --nopidfile --print-address=3 \
  3>"$keyring_dir/bus.address" </dev/null >"$keyring_dir/dbus.log" 2>&1 &
echo $! >"$LUMIVEXORA_TEST_ENV/dbus.pid"
for _ in $(seq 200); do
  [ -s "$keyring_dir/bus.address" ] && break
  kill -0 "$(cat "$LUMIVEXORA_TEST_ENV/dbus.pid")" 2>/dev/null || break
  sleep 0.05
done
[ -s "$keyring_dir/bus.address" ] ||
  test_env_failed "the private D-Bus session did not come up" "$keyring_dir/dbus.log" || return 1
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$keyring_dir/bus.address")
export DBUS_SESSION_BUS_ADDRESS
printf '%s' "lumivexora test keyring" |
  env HOME="$keyring_dir/home" XDG_DATA_HOME="$keyring_dir/data" \
    XDG_RUNTIME_DIR="$keyring_dir/runtime" \
    gnome-keyring-daemon --foreground --components=secrets --unlock >"$keyring_dir/daemon.log" 2>&1 &
echo $! >"$LUMIVEXORA_TEST_ENV/gnome-keyring.pid"
secrets_owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -q 'boolean true'
}
for _ in $(seq 200); do
  secrets_owned && break
  kill -0 "$(cat "$LUMIVEXORA_TEST_ENV/gnome-keyring.pid")" 2>/dev/null || break
  sleep 0.05
done
secrets_owned ||
  test_env_failed "gnome-keyring did not take the Secret Service name on the private bus" \
    "$keyring_dir/daemon.log" || return 1
unset keyring_dir
unset -f secrets_owned

# Wine: one scratch prefix per run for the Windows agent's tests (wine64 from Debian), made after
# the private CUPS so that Wine's spooler lists its queues (through CUPS_SERVER). The wineserver
# stays up for the whole run: every start of the Windows agent then takes about a second.
export WINEPREFIX="$LUMIVEXORA_TEST_ENV/wine"
export WINEDEBUG=-all
# No Mono or Gecko installer prompts in a prefix that has no display.
export WINEDLLOVERRIDES="mscoree,mshtml="
export LUMIVEXORA_WINE=/usr/lib/wine/wine64
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver64 -p ||
  test_env_failed "the wineserver of the scratch prefix did not start" || return 1
"$LUMIVEXORA_WINE" wineboot --init >"$LUMIVEXORA_TEST_ENV/wineboot.log" 2>&1 ||
  test_env_failed "wineboot could not make the scratch prefix" "$LUMIVEXORA_TEST_ENV/wineboot.log" ||
  return 1
[ -d "$WINEPREFIX/drive_c/windows/system32" ] ||
  test_env_failed "the scratch Wine prefix was not made" "$LUMIVEXORA_TEST_ENV/wineboot.log" ||
  return 1
unset -f test_env_failed

#!/usr/bin/env bash
# Starts a private CUPS scheduler under <scratch>/cups, for the test environment and for the run
# command's demo printer. The machine's own CUPS configuration and queues are never read or
# changed; the caller adds the queues it wants (lpadmin with CUPS_SERVER set as below).
#
# Usage: scheduler.sh <scratch folder> [<label preview program>]
# Writes <scratch>/cupsd.pid. The scheduler listens only on <scratch>/cups/cups.sock (point
# CUPS_SERVER there; CUPS_SERVERROOT=<scratch>/cups/etc lets the client tools read its printer
# descriptions). Its one device is the capture backend, capture:<absolute folder>: the bytes of
# job N land unchanged in <folder>/N.prn (written to a hidden partial file first, then renamed),
# its title in N.title beside it. Given a preview program, the backend also draws each job into
# N.png with it (its message in N.txt when it refuses the job) and then names N in <folder>/latest.
set -euo pipefail

scratch=${1:?usage: scheduler.sh <scratch folder> [<label preview program>]}
preview=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
root=$scratch/cups
system_server_bin=/usr/lib/cups

mkdir -p "$root"/{etc/ppd,state,cache,spool/tmp,log,serverbin/backend,capture}
chmod 0755 "$root" "$root/etc" "$root/serverbin" "$root/serverbin/backend" "$root/capture"
for name in cupsd.conf cups-files.conf; do
  sed "s|@ROOT@|$root|g" "$here/$name.in" >"$root/etc/$name"
  chmod 0644 "$root/etc/$name"
done

# The system's filters and helper programs, but only our own device.
for entry in "$system_server_bin"/*; do
  [ "$(basename "$entry")" = backend ] && continue
  ln -sfn "$entry" "$root/serverbin/$(basename "$entry")"
done
# cupsd refuses backends that others may write; mode 0700 makes it run this one as the
# scheduler's own user, so it can write the capture folder.
install -m 0700 "$here/capture" "$root/serverbin/backend/capture"
# A copy, so that rebuilding the program does not change it under a running job.
if [ -n "$preview" ]; then
  install -m 0755 "$preview" "$root/serverbin/label-preview"
else
  rm -f "$root/serverbin/label-preview"
fi

/usr/sbin/cupsd -f -c "$root/etc/cupsd.conf" -s "$root/etc/cups-files.conf" \
  </dev/null >>"$root/log/cupsd.out" 2>&1 &
echo $! >"$scratch/cupsd.pid"

export CUPS_SERVER=$root/cups.sock
for _ in $(seq 100); do
  [ "$(LC_ALL=C /usr/bin/lpstat -r 2>/dev/null)" = "scheduler is running" ] && break
  if ! kill -0 "$(cat "$scratch/cupsd.pid")" 2>/dev/null; then
    echo "cups: the private scheduler ended at start:" >&2
    cat "$root/log/cupsd.out" "$root/log/error_log" >&2 2>/dev/null || true
    exit 1
  fi
  sleep 0.1
done
if [ "$(LC_ALL=C /usr/bin/lpstat -r 2>/dev/null)" != "scheduler is running" ]; then
  echo "cups: the private scheduler did not answer on $CUPS_SERVER" >&2
  exit 1
fi

#!/usr/bin/env bash
# Starts a private CUPS scheduler for the tests under <scratch>/cups and creates its queues. The
# machine's own CUPS configuration and queues are never read or changed.
#
# Usage: start.sh <scratch folder>; writes <scratch>/cupsd.pid. The scheduler listens only on
# <scratch>/cups/cups.sock (point CUPS_SERVER there). Queues:
#   Lumi_Raw        raw queue, the default printer
#   Lumi.Dot+1      raw queue whose name holds characters that mean something in patterns
#   Lumi_Label      raw queue with a label printer description (make and model, 203 dpi)
#   Lumi_Held       accepts jobs but is disabled, so they stay pending
#   Lumi_Rejecting  enabled but refuses new jobs
# Every queue's device is the capture backend: the bytes of job N of queue Q land unchanged in
# <scratch>/cups/capture/Q/N.prn (written to a hidden partial file first, then renamed), its title
# in N.title beside it.
set -euo pipefail

scratch=${1:?usage: start.sh <scratch folder>}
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
  ln -s "$entry" "$root/serverbin/$(basename "$entry")"
done
# cupsd refuses backends that others may write; mode 0700 makes it run this one as the
# scheduler's own user, so it can write the capture folder.
install -m 0700 "$here/capture" "$root/serverbin/backend/capture"

/usr/sbin/cupsd -f -c "$root/etc/cupsd.conf" -s "$root/etc/cups-files.conf" \
  </dev/null >>"$root/log/cupsd.out" 2>&1 &
echo $! >"$scratch/cupsd.pid"

export CUPS_SERVER=$root/cups.sock
for _ in $(seq 100); do
  [ "$(/usr/bin/lpstat -r 2>/dev/null)" = "scheduler is running" ] && break
  if ! kill -0 "$(cat "$scratch/cupsd.pid")" 2>/dev/null; then
    echo "cups: the private scheduler ended at start:" >&2
    cat "$root/log/cupsd.out" "$root/log/error_log" >&2 2>/dev/null || true
    exit 1
  fi
  sleep 0.1
done
if [ "$(/usr/bin/lpstat -r 2>/dev/null)" != "scheduler is running" ]; then
  echo "cups: the private scheduler did not answer on $CUPS_SERVER" >&2
  exit 1
fi

device() { echo "capture:$root/capture/$1"; }
/usr/sbin/lpadmin -p Lumi_Raw -E -v "$(device Lumi_Raw)" -D "Lumivexora raw test queue"
/usr/sbin/lpadmin -p 'Lumi.Dot+1' -E -v "$(device 'Lumi.Dot+1')"
/usr/sbin/lpadmin -p Lumi_Label -E -v "$(device Lumi_Label)" -P "$here/lumi-label.ppd" 2>/dev/null
/usr/sbin/lpadmin -p Lumi_Held -v "$(device Lumi_Held)"
/usr/sbin/cupsaccept Lumi_Held
/usr/sbin/lpadmin -p Lumi_Rejecting -E -v "$(device Lumi_Rejecting)"
/usr/sbin/cupsreject Lumi_Rejecting
/usr/sbin/lpadmin -d Lumi_Raw

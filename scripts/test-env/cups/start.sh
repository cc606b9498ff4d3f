#!/usr/bin/env bash
# Starts the test environment's private CUPS scheduler under <scratch>/cups (scripts/cups/
# scheduler.sh) and creates its queues. The machine's own CUPS configuration and queues are never
# read or changed.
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

"$here/../../cups/scheduler.sh" "$scratch"
export CUPS_SERVER=$root/cups.sock

device() { echo "capture:$root/capture/$1"; }
/usr/sbin/lpadmin -p Lumi_Raw -E -v "$(device Lumi_Raw)" -D "Lumivexora raw test queue"
/usr/sbin/lpadmin -p 'Lumi.Dot+1' -E -v "$(device 'Lumi.Dot+1')"
/usr/sbin/lpadmin -p Lumi_Label -E -v "$(device Lumi_Label)" -P "$here/lumi-label.ppd" 2>/dev/null
/usr/sbin/lpadmin -p Lumi_Held -v "$(device Lumi_Held)"
/usr/sbin/cupsaccept Lumi_Held
/usr/sbin/lpadmin -p Lumi_Rejecting -E -v "$(device Lumi_Rejecting)"
/usr/sbin/cupsreject Lumi_Rejecting
/usr/sbin/lpadmin -d Lumi_Raw

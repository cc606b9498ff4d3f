# Sourced by scripts/test.sh: starts the private services the tests use and exports where they
# are. Each service adds its own block; the machine's own configuration is never touched.
: "${LUMIVEXORA_TEST_ENV:?}"

# CUPS: a private scheduler listening only on a socket in the scratch folder, with test queues
# (see scripts/test-env/cups/start.sh). The bytes of job N of queue Q land unchanged in
# $LUMIVEXORA_CUPS_CAPTURE/Q/N.prn. CUPS_SERVERROOT lets the client tools read the private
# scheduler's printer descriptions (lpoptions -l).
"$(dirname "${BASH_SOURCE[0]}")/cups/start.sh" "$LUMIVEXORA_TEST_ENV"
export CUPS_SERVER="$LUMIVEXORA_TEST_ENV/cups/cups.sock"
export CUPS_SERVERROOT="$LUMIVEXORA_TEST_ENV/cups/etc"
export LUMIVEXORA_CUPS_CAPTURE="$LUMIVEXORA_TEST_ENV/cups/capture"

# Sourced by scripts/test.sh: starts the private services the tests use and exports where they
# are. Each service adds its own block; the machine's own configuration is never touched.
: "${LUMIVEXORA_TEST_ENV:?}"

#!/bin/sh
# node_test.sh TEST_FILE... - runs tests of the report page's scripts with Node's own runner
# (node --test). Skipped (status 77, which ctest counts as skipped) where node is missing
# (Debian: nodejs, which scripts/install-deps --tests installs).
node=$(command -v node || command -v nodejs) || {
  echo "skipped: the report page's script tests need node (Debian: nodejs)"
  exit 77
}
exec "$node" --test "$@"

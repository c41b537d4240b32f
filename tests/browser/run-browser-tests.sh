#!/usr/bin/env bash
# Runs the Chromium tests (node:test): all of them, or the files given.
#   run-browser-tests.sh [FILE.test.js ...]
#   run-browser-tests.sh --install    only installs the npm packages
# Ends with node's status, or with 77 when every subtest that ran passed but some skipped
# themselves (ctest's SKIP_RETURN_CODE for these tests: a skip is not a pass).
# Installs the locked npm packages the first time, and again when the lock file is newer than
# npm's record of what it installed.
set -euo pipefail
cd "$(dirname "$0")"
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
if [ "${1:-}" = --install ]; then
  exit 0
fi
output=$(mktemp)
trap 'rm -f "$output"' EXIT
status=0
node --test --test-reporter=tap "$@" | tee "$output" || status=$?
if ((status == 0)) && grep -q -E '^# skipped [1-9]' "$output"; then
  status=77
fi
exit $status

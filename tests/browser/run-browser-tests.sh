#!/usr/bin/env bash
# Runs the Chromium tests (node:test). Installs the locked npm packages the first time.
set -euo pipefail
cd "$(dirname "$0")"
if [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund
fi
exec node --test

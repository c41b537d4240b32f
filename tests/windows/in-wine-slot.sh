#!/usr/bin/env bash
# Runs a Windows test program under Wine, in the Wine prefix of the slot that ctest gave the
# test, or a command (a test script that calls wine itself) with that prefix in its
# environment:
#   in-wine-slot.sh PROGRAM.exe [ARGS...]
#   in-wine-slot.sh --env COMMAND [ARGS...]
# Windows has one registry and one service manager per machine, and the tests that fill them
# with a lab of their own each ask ctest for a slot (RESOURCE_GROUPS wineprefix:1): slot N is
# the prefix $PELLIDOR_WINE_PREFIXES/slot-N, which scripts/test-windows makes and whose server
# it runs. A test without a slot runs in the shared prefix ($WINEPREFIX).
set -euo pipefail
slot=${CTEST_RESOURCE_GROUP_0_WINEPREFIX:-}
if [ -n "$slot" ]; then
  id=${slot#id:}
  id=${id%%,*}
  export WINEPREFIX=${PELLIDOR_WINE_PREFIXES:?names no folder of slots}/slot-$id
fi
if [ "${1:-}" = --env ]; then
  shift
  exec "$@"
fi
exec wine "$@"

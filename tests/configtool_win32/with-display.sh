#!/usr/bin/env bash
# Runs a command (Wine and a test program) with an X display of its own: the tool's windows
# need one under Wine. Xvfb picks a free display number and ends with the command.
#   with-display.sh COMMAND [ARGS...]
set -euo pipefail
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"

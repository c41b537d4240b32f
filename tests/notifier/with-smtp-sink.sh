#!/usr/bin/env bash
# Runs a Windows test program under Wine beside an SMTP sink on the build machine: aiosmtpd on
# a free port of 127.0.0.1, writing to a mailbox folder of its own, ended with the program. The
# program finds them in PELLIDOR_TEST_SMTP_PORT and PELLIDOR_TEST_MAILBOX (a Windows path).
# Without aiosmtpd the program runs alone, and its mail tests say they were skipped.
#   with-smtp-sink.sh PROGRAM [ARGUMENTS]
set -euo pipefail
work=$(mktemp -d)
sink=
cleanup() {
  if [ -n "$sink" ]; then
    kill "$sink" 2>/dev/null || true
    wait "$sink" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

if /usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null; then
  port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  /usr/bin/python3 -m aiosmtpd -n -l "127.0.0.1:$port" -c aiosmtpd.handlers.Mailbox "$work/mailbox" \
    >"$work/sink.log" 2>&1 &
  sink=$!
  for _ in $(seq 1 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    kill -0 "$sink" 2>/dev/null || { cat "$work/sink.log" >&2; exit 1; }
    sleep 0.1
  done
  export PELLIDOR_TEST_SMTP_PORT=$port
  PELLIDOR_TEST_MAILBOX=$(winepath -w "$work/mailbox")
  export PELLIDOR_TEST_MAILBOX
fi
status=0
wine "$@" || status=$?
exit $status

#!/usr/bin/env bash
# Runs a Windows test program under Wine beside SMTP sinks on the build machine: aiosmtpd on
# free ports of 127.0.0.1, writing to a mailbox folder of their own, ended with the program:
# a plain one, one that speaks TLS from the start (SMTPS) and one that requires STARTTLS, the
# last two with a certificate of a throw-away CA made here. The program finds them in
# PELLIDOR_TEST_SMTP_PORT, PELLIDOR_TEST_SMTPS_PORT, PELLIDOR_TEST_STARTTLS_PORT,
# PELLIDOR_TEST_SMTP_CA and PELLIDOR_TEST_MAILBOX (Windows paths). Without aiosmtpd the program
# runs alone, and its mail tests say they were skipped.
#   with-smtp-sink.sh PROGRAM [ARGUMENTS]
set -euo pipefail
work=$(mktemp -d)
sinks=()
cleanup() {
  for sink in "${sinks[@]}"; do
    kill "$sink" 2>/dev/null || true
    wait "$sink" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Starts a sink with the options on a free port and sets the variable named first to the port
# once it listens.
start_sink() {
  local name=$1 port sink
  shift
  port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  /usr/bin/python3 -m aiosmtpd -n -l "127.0.0.1:$port" -c aiosmtpd.handlers.Mailbox "$@" "$work/mailbox" \
    >>"$work/sink.log" 2>&1 &
  sink=$!
  sinks+=("$sink")
  for _ in $(seq 1 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    kill -0 "$sink" 2>/dev/null || { cat "$work/sink.log" >&2; exit 1; }
    sleep 0.1
  done
  printf -v "$name" '%s' "$port"
}

if /usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null; then
  start_sink PELLIDOR_TEST_SMTP_PORT
  export PELLIDOR_TEST_SMTP_PORT
  # The throw-away CA and the sinks' certificate for 127.0.0.1 (RSA: what Windows' TLS takes).
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=pellidor-test-ca -keyout "$work/ca.key" \
    -out "$work/ca.pem" -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout "$work/sink.key" -out "$work/sink.csr" 2>/dev/null
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$work/sink.ext"
  openssl x509 -req -in "$work/sink.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
    -extfile "$work/sink.ext" -out "$work/sink.pem" 2>/dev/null
  start_sink PELLIDOR_TEST_SMTPS_PORT --smtpscert "$work/sink.pem" --smtpskey "$work/sink.key"
  start_sink PELLIDOR_TEST_STARTTLS_PORT --tlscert "$work/sink.pem" --tlskey "$work/sink.key"
  PELLIDOR_TEST_SMTP_CA=$(winepath -w "$work/ca.pem")
  PELLIDOR_TEST_MAILBOX=$(winepath -w "$work/mailbox")
  export PELLIDOR_TEST_SMTPS_PORT PELLIDOR_TEST_STARTTLS_PORT PELLIDOR_TEST_SMTP_CA PELLIDOR_TEST_MAILBOX
fi
status=0
wine "$@" || status=$?
exit $status

#!/usr/bin/env bash
# Pellidor.exe beside a database that labsim.exe made and runs, both under Wine: curl logs in
# on 127.0.0.1, gets the device list, selects slot 1, opens its observer page and reads it.
#   served-pages.sh PELLIDOR_EXE LABSIM_EXE
# It fills the registry's test keys, so it runs in a Wine prefix of its own, which no other test
# uses meanwhile (in-wine-slot.sh).
set -euo pipefail
pellidor=$1
labsim=$2
work=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  wine reg delete 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\Tessaran.exe' /f >/dev/null 2>&1 || true
  wine reg delete 'HKLM\SOFTWARE\Quorvel\Lab Web' /f >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
# Settings that another test may have left in the registry go first.
wine reg delete 'HKLM\SOFTWARE\Quorvel\Lab Web' /f >/dev/null 2>&1 || true
fail() { echo "FAILED: $*" >&2; [ -f "$work/server.err" ] && cat "$work/server.err" >&2; exit 1; }

# A port the system picked on 127.0.0.1 a moment ago.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
lab=$(winepath -w "$work/lab")
mkdir -p "$work/lab"
wine "$labsim" init "$lab" --port "$port" --user ann --password pw1 >/dev/null
wine "$labsim" run "$lab" --scenario fixed --ticks 1 --pace 0 >/dev/null
wine reg add 'HKLM\SOFTWARE\Quorvel\Lab Web' /v ListenAddress /d 127.0.0.1 /f >/dev/null

wine "$pellidor" >"$work/server.out" 2>"$work/server.err" &
server=$!
for _ in $(seq 1 300); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  kill -0 "$server" 2>/dev/null || fail "Pellidor.exe ended"
  sleep 0.1
done

get() { curl -s -u ann:pw1 --max-time 60 "$@"; }
# The page's serial number, which every submit names.
serial() { sed -n 's/.*name="__page" value="\([0-9]*\)".*/\1/p' <<<"$1" | head -n 1; }
submit() { # url page control event [field=value]
  local url=$1 page=$2 control=$3 event=$4 extra=${5:-}
  get -o /dev/null -X POST -d "__page=$(serial "$page")&__control=$control&__event=$event${extra:+&$extra}" "$url"
  get "$url"
}

[ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/")" = 401 ] || fail "no login asked for"
session=$(get -o /dev/null -w '%{redirect_url}' "http://127.0.0.1:$port/")
case $session in http://*127.0.0.1:$port/s/*/) ;; *) fail "no session: $session" ;; esac

devices=$(get "$session")
grep -q 'id="IWDevicebox1"' <<<"$devices" || fail "no device list"
grep -q 'Kinetra Device 1' <<<"$devices" || fail "slot 1 missing from the device list"

selected=$(submit "$session" "$devices" IWDevicebox1 change IWDevicebox1=0)
observer=$(submit "$session" "$selected" IWbtnOpen click)
grep -q 'id="ActivityLabel1"' <<<"$observer" || fail "no observer page: $observer"
grep -q '12/18/08' <<<"$observer" || fail "the observer page shows no start date of slot 1"
echo "device list and observer page served on 127.0.0.1:$port"

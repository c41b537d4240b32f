#!/usr/bin/env bash
# PellidorSetup.exe under Wine: a silent install puts the server and the configuration tool
# (with its Start menu shortcut for all users) under Program Files,
# registers the service "Caldorin" and starts it, and the service answers on the port of a
# labsim.exe database, keeping its state database in its data folder under ProgramData; the
# silent uninstall stops and removes the service and leaves nothing of the installation behind
# (the state database stays for a reinstallation, as the server's data).
#   installer.sh SETUP_EXE LABSIM_EXE
# Runs in a Wine prefix of its own, which no other test uses meanwhile (in-wine-slot.sh).
set -euo pipefail
setup=$1
labsim=$2
work=$(mktemp -d)
cleanup() {
  # Whatever a failed run left: the service, the folder, the test keys.
  wine sc stop Caldorin >/dev/null 2>&1 || true
  wine sc delete Caldorin >/dev/null 2>&1 || true
  wine reg delete 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\Tessaran.exe' /f >/dev/null 2>&1 || true
  wine reg delete 'HKLM\SOFTWARE\Quorvel\Lab Web' /f >/dev/null 2>&1 || true
  [ -n "${installed:-}" ] && rm -rf "$installed"
  [ -n "${data:-}" ] && rm -rf "$data"
  [ -n "${shortcut:-}" ] && rm -rf "$shortcut"
  rm -rf "$work"
}
trap cleanup EXIT
# Settings that another test may have left in the registry go first.
wine reg delete 'HKLM\SOFTWARE\Quorvel\Lab Web' /f >/dev/null 2>&1 || true
fail() { echo "FAILED: $*" >&2; exit 1; }
# Wine would copy the Start menu shortcut into the desktop's own menu; the test leaves that be.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-};winemenubuilder.exe=d"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/lab"
wine "$labsim" init "$(winepath -w "$work/lab")" --port "$port" --user ann --password pw1 >/dev/null
wine reg add 'HKLM\SOFTWARE\Quorvel\Lab Web' /v ListenAddress /d 127.0.0.1 /f >/dev/null

program_files=$(winepath -u 'C:\Program Files')
installed="$program_files/Quorvel/Lab Web"
rm -rf "$program_files/Quorvel"
data="$(winepath -u 'C:\ProgramData')/pellidor"
shortcut="$(winepath -u 'C:\ProgramData')/Microsoft/Windows/Start Menu/Programs/Quorvel Lab Web"
rm -rf "$shortcut"
rm -rf "$data"

wine "$setup" /S || fail "the installer ended with status $?"
for file in Pellidor.exe PellidorSettings.exe PellidorConfig.exe EULA.DOC LiberationSans-LICENSE.txt help/topic5.html Uninstall.exe; do
  [ -f "$installed/$file" ] || fail "$file was not installed"
done
[ -f "$shortcut/Quorvel Lab Web Configuration.lnk" ] || fail "no Start menu shortcut of the configuration tool"
service='HKLM\System\CurrentControlSet\Services\Caldorin'
wine reg query "$service" /v ImagePath | grep -q 'Program Files\\Quorvel\\Lab Web\\Pellidor.exe' \
  || fail "the service is not the installed program"
wine reg query "$service" /v Description | grep -q 'Quorvel Lab Web - Kinetra Edition:  Web server' \
  || fail "the service has not its description"
state=
for _ in $(seq 1 100); do
  state=$(wine sc query Caldorin | grep -o 'RUNNING' || true)
  [ -n "$state" ] && break
  sleep 0.2
done
[ "$state" = RUNNING ] || fail "the service is not running"
code=
for _ in $(seq 1 100); do
  code=$(curl -s -o /dev/null -w '%{http_code}' -u ann:pw1 --max-time 10 "http://127.0.0.1:$port/" || true)
  [ "$code" = 303 ] && break
  sleep 0.2
done
[ "$code" = 303 ] || fail "the service does not answer on port $port ($code)"
[ -f "$data/state.sqlite" ] || fail "no state database in $data"
# The installed settings program reads the same settings.
wine "$installed/PellidorSettings.exe" show | grep -q "Port: $port" || fail "PellidorSettings reads other settings"

# The uninstaller copies itself away and runs from there: wait for the folder to go.
wine "$installed/Uninstall.exe" /S || fail "the uninstaller ended with status $?"
for _ in $(seq 1 150); do
  [ -e "$installed" ] || break
  sleep 0.2
done
[ ! -e "$installed" ] || fail "left behind: $(find "$installed")"
[ ! -e "$program_files/Quorvel" ] || fail "left behind: $program_files/Quorvel"
[ ! -e "$shortcut" ] || fail "left behind: $(find "$shortcut")"
if wine sc query Caldorin >/dev/null 2>&1; then fail "the service is still registered"; fi
[ -f "$data/state.sqlite" ] || fail "the uninstaller removed the history in $data"
if wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorvelLabWeb' >/dev/null 2>&1; then
  fail "the uninstall entry is still there"
fi
curl -s -o /dev/null --max-time 5 "http://127.0.0.1:$port/" && fail "something still answers on port $port"
echo "installed, served on 127.0.0.1:$port, uninstalled"

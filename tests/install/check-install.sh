#!/usr/bin/env bash
# Installs the build given as the argument into a temporary folder, as a lab server's
# administrator would, and checks what lands there: the server, the tool and the console settings
# program side by side (the tool's versions list reads the server beside it), the help pages and the agreement beside them,
# the systemd unit of the installed server, and the page font's licence. The simulator comes
# only with the demo component.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
expect() {
  if ! [ -e "$prefix/$1" ]; then
    echo "missing from the installation: $1" >&2
    status=1
  fi
}
for file in bin/Pellidor bin/PellidorConfig bin/PellidorSettings bin/EULA.DOC bin/help/help.css share/pellidor/Caldorin.service \
  share/doc/pellidor/LiberationSans-LICENSE.txt; do
  expect "$file"
done
for topic in 5 6 7 8 9 10 11; do
  expect "bin/help/topic$topic.html"
done
if ! "$prefix/bin/PellidorSettings" --help | grep -q "usage: PellidorSettings"; then
  echo "the installed PellidorSettings does not answer --help" >&2
  status=1
fi
if [ -e "$prefix/bin/labsim" ]; then
  echo "labsim is installed without the demo component" >&2
  status=1
fi
unit=$prefix/share/pellidor/Caldorin.service
if ! grep -qxF "ExecStart=\"$prefix/bin/Pellidor\"" "$unit" || ! grep -qxF "Type=notify" "$unit"; then
  echo "the unit does not start the installed server:" >&2
  cat "$unit" >&2
  status=1
fi
if ! grep -q "SIL Open Font License" "$prefix/share/doc/pellidor/LiberationSans-LICENSE.txt"; then
  echo "the font's licence is not the SIL Open Font License" >&2
  status=1
fi

cmake --install "$build" --prefix "$prefix" --component demo >/dev/null
expect bin/labsim
exit $status

#!/usr/bin/env bash
# The keys under which scripts/build-windows-deps keeps the Windows libraries: a new Debian
# version of one library changes that library's key alone, an edit of the script changes every
# key, and the same inputs give the same keys. A dry run (--keys) in a cache folder of its own,
# against a stand-in apt that offers the versions the test chooses: nothing is fetched or built.
#   deps-keys.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

mkdir -p "$work/bin" "$work/versions" "$work/tree/scripts"
for package in sqlite3 nettle openssl curl; do echo "1.0-1" >"$work/versions/$package"; done
cat >"$work/bin/apt-get" <<'APT'
#!/bin/sh
exit 0
APT
cat >"$work/bin/apt-cache" <<APT
#!/bin/sh
# apt-cache [options] showsrc --only-source PACKAGE
for last; do :; done
echo "Package: \$last"
echo "Version: \$(cat "$work/versions/\$last")"
APT
chmod +x "$work/bin/apt-get" "$work/bin/apt-cache"
cp "$source_dir/scripts/build-windows-deps" "$source_dir/scripts/cache-folder" "$work/tree/scripts/"

keys() { PATH=$work/bin:$PATH PELLIDOR_CACHE_DIR=$work/cache "$work/tree/scripts/build-windows-deps" --keys; }
key_of() { awk -v library="$1" '$1 == library { print $2 }' <<<"$2"; }

first=$(keys)
[ "$(keys)" = "$first" ] || fail "the same inputs gave other keys"
[ "$(awk '{ print $3 }' <<<"$first" | sort -u)" = missing ] || fail "a fresh cache holds a library: $first"
[[ $(key_of openssl "$first") == 1.0-1-* ]] || fail "the key does not begin with the version: $first"

echo "1.0-2" >"$work/versions/openssl"
newer=$(keys)
for library in sqlite3 nettle curl googletest; do
  [ "$(key_of "$library" "$newer")" = "$(key_of "$library" "$first")" ] || fail "$library's key changed with openssl's version"
done
[ "$(key_of openssl "$newer")" != "$(key_of openssl "$first")" ] || fail "openssl's key stayed with a new version"

echo "# an edit" >>"$work/tree/scripts/build-windows-deps"
edited=$(keys)
for library in sqlite3 nettle openssl curl googletest; do
  [ "$(key_of "$library" "$edited")" != "$(key_of "$library" "$newer")" ] || fail "$library's key stayed after an edit of the script"
done
echo "keys change with a library's version and with the script"

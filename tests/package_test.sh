#!/usr/bin/env bash
# Makes the Debian package, installs it with dpkg, converts the example with
# the installed command, reads the man page, finds the licence and the
# changelog where Debian keeps them, and removes the package again.
# Needs root; CI runs it, then lintian on the same package.
#   package_test.sh BUILD_DIR EXAMPLE
set -eu
build=$1
example=$2
(cd "$build" && cpack -G DEB >/dev/null)
package=$(ls "$build"/brelk_*_*.deb)
dpkg -i "$package"
trap 'dpkg -r brelk >/dev/null 2>&1 || true' EXIT
work=$(mktemp -d)
cp "$example" "$work/demo.cvt"
output=$(cd "$work" && brelk demo)
[ "$(command -v brelk)" = /usr/bin/brelk ] || { echo "brelk not in /usr/bin"; exit 1; }
[ "$output" = "demo.cvt:" ] || { echo "installed brelk printed: $output"; exit 1; }
[ -f "$work/demo4.bmp" ] || { echo "installed brelk wrote no pictures"; exit 1; }
man -w brelk | grep -q '/usr/share/man/man1/brelk.1.gz' || { echo "man page not found"; exit 1; }
man brelk 2>/dev/null | grep -q 'DAMAGED CONTAINERS' || { echo "man page unreadable"; exit 1; }
doc=/usr/share/doc/brelk
head -n 1 "$doc/copyright" | grep -q '^Format: .*copyright-format/1.0/$' ||
  { echo "no machine-readable copyright file"; exit 1; }
grep -q '^License: Expat$' "$doc/copyright" && grep -q 'Copyright: 2026 The brelk developers' \
  "$doc/copyright" || { echo "copyright file names no licence"; exit 1; }
version=$(dpkg-query -W -f '${Version}' brelk)
gzip -dc "$doc/changelog.Debian.gz" | head -n 1 | grep -qF "brelk ($version) " ||
  { echo "changelog does not start with version $version"; exit 1; }
dpkg -r brelk
trap - EXIT
[ ! -e /usr/bin/brelk ] || { echo "brelk still installed after dpkg -r"; exit 1; }
[ ! -e /usr/share/man/man1/brelk.1.gz ] || { echo "man page left after dpkg -r"; exit 1; }
[ ! -e /usr/share/doc/brelk ] || { echo "/usr/share/doc/brelk left after dpkg -r"; exit 1; }
rm -rf "$work"
echo "package install and removal ok"

#!/usr/bin/env bash
# Makes the Debian packages brelk, libbrelk2 and libbrelk-dev, installs them
# with dpkg, converts the example with the installed command, reads the man
# page, finds each package's licence and changelog where Debian keeps them,
# builds examples/convert_with_library.c against /usr with pkg-config and
# runs it, and removes the packages again. Installing needs root: as another
# user it builds the packages, checks their man page and skips the rest,
# saying so. CI runs it, then lintian on the same packages.
#   package_test.sh BUILD_DIR EXAMPLE
set -eu
build=$1
example=$(realpath "$2")
source=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "package test failed: $*"; exit 1; }
packages=(brelk libbrelk2 libbrelk-dev)

rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
files=()
for package in "${packages[@]}"; do
  files+=("$(ls "$build/${package}"_*_*.deb)")
done
# The man page packaged is the one the build made from docs/brelk.1.scd.
dpkg-deb --fsys-tarfile "${files[0]}" | tar -xO ./usr/share/man/man1/brelk.1.gz | gzip -dc |
  cmp -s - "$build/package/brelk.1" || fail "the brelk package's man page is not the generated one"
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing the packages (dpkg -i) needs root; they were built and their man page checked"
  exit 0
fi
dpkg -i "${files[@]}"
trap 'dpkg -r libbrelk-dev libbrelk2 brelk >/dev/null 2>&1 || true' EXIT
version=$(dpkg-query -W -f '${Version}' brelk)

# The command.
work=$(mktemp -d)
mkdir "$work/command" "$work/library"
cp "$example" "$work/command/demo.cvt"
cp "$example" "$work/library/demo.cvt"
output=$(cd "$work/command" && brelk demo)
[ "$(command -v brelk)" = /usr/bin/brelk ] || fail "brelk not in /usr/bin"
[ "$output" = "demo.cvt:" ] || fail "installed brelk printed: $output"
[ -f "$work/command/demo4.bmp" ] || fail "installed brelk wrote no pictures"
man -w brelk | grep -q '/usr/share/man/man1/brelk.1.gz' || fail "man page not found"
man brelk 2>/dev/null | grep -q 'DAMAGED CONTAINERS' || fail "man page unreadable"

# Each package's copyright file and changelog.
for package in "${packages[@]}"; do
  doc=/usr/share/doc/$package
  head -n 1 "$doc/copyright" | grep -q '^Format: .*copyright-format/1.0/$' ||
    fail "$package: no machine-readable copyright file"
  grep -q '^License: Expat$' "$doc/copyright" && grep -q 'Copyright: 2026 The brelk developers' \
    "$doc/copyright" || fail "$package: the copyright file names no licence"
  gzip -dc "$doc/changelog.Debian.gz" | head -n 1 | grep -qF "brelk ($version) " ||
    fail "$package: the changelog does not start with version $version"
done

# The library: its dependency information, then a program built on it.
[ "$(dpkg-query -W -f '${Depends}' libbrelk-dev)" = \
  "libbrelk2 (= $version), libstdc++-12-dev | libstdc++-dev" ] ||
  fail "libbrelk-dev does not depend on libbrelk2 (= $version) and libstdc++'s development files"
for package in libbrelk2 libbrelk-dev; do
  [ "$(dpkg-query -W -f '${Multi-Arch}' "$package")" = same ] || fail "$package is not Multi-Arch: same"
done
# The symbols file names exactly what the library exports, with its versions
# (dpkg-gensymbols -c4 fails on any difference).
mkdir "$work/symbols"
dpkg-deb -x "$(ls "$build"/libbrelk2_*_*.deb)" "$work/symbols/tree"
(cd "$work/symbols" && dpkg-gensymbols -plibbrelk2 -Ptree -c4 -v"${version%-*}" \
  -e"tree/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/libbrelk.so.${version%-*}" \
  -I"$source/cmake/libbrelk2.symbols" -O"$work/symbols/found") ||
  fail "dpkg-gensymbols: cmake/libbrelk2.symbols differs from what libbrelk.so.2 exports"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
[ -f "/usr/lib/$multiarch/libbrelk.so.2" ] || fail "/usr/lib/$multiarch/libbrelk.so.2 missing"
ldconfig -p | grep -q "libbrelk.so.2 .*=> .*/lib/$multiarch/libbrelk.so.2$" ||
  fail "the loader's cache has no libbrelk.so.2 (no ldconfig trigger?)"
# shellcheck disable=SC2046 # pkg-config's words are separate arguments
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$work/convert_with_library" \
  "$source/examples/convert_with_library.c" $(pkg-config --cflags --libs brelk) ||
  fail "the consumer did not build against /usr"
# dpkg-shlibdeps gives a program linking it a dependency from libbrelk2's symbols file.
mkdir -p "$work/debian"
touch "$work/debian/control"
(cd "$work" && dpkg-shlibdeps -O convert_with_library 2>/dev/null) | grep -qF "libbrelk2 (>= 2.0.0)" ||
  fail "a program linking libbrelk.so.2 does not get a dependency on libbrelk2"
output=$(cd "$work/library" && "$work/convert_with_library" demo)
[ "$output" = "demo.cvt:" ] || fail "the consumer printed: $output"
# Linked statically from C, with what the packages bring alone: libbrelk.a
# and the C++ run time libbrelk-dev depends on (pkg-config --static).
# shellcheck disable=SC2046 # pkg-config's words are separate arguments
cc -std=c99 -o "$work/convert_statically" "$source/examples/convert_with_library.c" \
  $(pkg-config --cflags brelk) "/usr/lib/$multiarch/libbrelk.a" \
  $(pkg-config --static --libs-only-l brelk | sed 's/-lbrelk\b//') ||
  fail "the consumer did not link libbrelk.a from C"
rm -rf "$work/library"/*.bmp
output=$(cd "$work/library" && "$work/convert_statically" demo)
[ "$output" = "demo.cvt:" ] || fail "the static consumer printed: $output"
for picture in "$work/command"/*.bmp; do
  cmp "$picture" "$work/library/$(basename "$picture")" ||
    fail "the consumer's $(basename "$picture") differs from the command's"
done

dpkg -r libbrelk-dev libbrelk2 brelk
trap - EXIT
for path in /usr/bin/brelk /usr/share/man/man1/brelk.1.gz /usr/include/brelk.h \
    "/usr/lib/$multiarch/libbrelk.so.2" "/usr/lib/$multiarch/pkgconfig/brelk.pc" \
    "/usr/lib/$multiarch/cmake/brelk" /usr/share/doc/brelk /usr/share/doc/libbrelk2 \
    /usr/share/doc/libbrelk-dev; do
  [ ! -e "$path" ] || fail "$path left after dpkg -r"
done
rm -rf "$work"
echo "package install, use and removal ok"

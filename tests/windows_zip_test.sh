#!/usr/bin/env bash
# Makes the Windows zip, unpacks it, converts the example with the brelk.exe
# from it under Wine, and compares what it prints and every picture byte for
# byte with the native build's.
#   windows_zip_test.sh WINDOWS_BUILD_DIR NATIVE_BRELK EXAMPLE
set -eu
build=$(cd "$1" && pwd)
native=$(realpath "$2")
example=$(realpath "$3")
here=$(cd "$(dirname "$0")/.." && pwd)
work=$build/zip-check
fail() { echo "windows zip test failed: $*"; exit 1; }

(cd "$build" && cpack -G ZIP >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
zip=$build/brelk-$version-win64.zip
[ -f "$zip" ] || fail "no $zip"
rm -rf "$work"
mkdir -p "$work/unpacked" "$work/windows" "$work/native"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
top=$work/unpacked/brelk-$version-win64
expected="brelk.exe README.md"
[ -f "$here/LICENSE" ] && expected="$expected LICENSE"
for name in $expected; do
  [ -f "$top/$name" ] || fail "$name is not in the zip"
done
extra=$(cd "$top" && ls -A | grep -vxF -f <(tr ' ' '\n' <<<"$expected") || true)
[ -z "$extra" ] || fail "the zip holds more than expected: $extra"

cp "$example" "$work/windows/demo.cvt"
cp "$example" "$work/native/demo.cvt"
(cd "$work/native" && "$native" demo >../native.out) || fail "the native brelk failed"
(cd "$work/windows" && "$here/cmake/run-under-wine.sh" "$build/wine-prefix" "$top/brelk.exe" \
  demo >../windows.out) || fail "brelk.exe failed: $(cat "$work/windows.out")"
cmp "$work/native.out" "$work/windows.out" ||
  fail "brelk.exe printed $(od -c "$work/windows.out"), the native brelk $(od -c "$work/native.out")"
[ "$(cd "$work/native" && ls)" = "$(cd "$work/windows" && ls)" ] ||
  fail "different files: $(cd "$work/windows" && ls) against $(cd "$work/native" && ls)"
for picture in "$work/native"/*.bmp; do
  cmp "$picture" "$work/windows/$(basename "$picture")" || fail "$(basename "$picture") differs"
done
echo "windows zip ok: $(cd "$top" && ls | tr '\n' ' ')and $(ls "$work/native"/*.bmp | wc -l) identical pictures"

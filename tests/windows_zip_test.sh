#!/usr/bin/env bash
# Makes the Windows zip, checks that it holds the command, the library (DLL,
# import and static libraries, header, pkg-config and CMake files) and the
# documents (the README for Windows, whose links resolve inside the zip),
# that an import library made from its libbrelk.def imports libbrelk.dll,
# converts the example with the brelk.exe from it under Wine, and
# compares what it prints and every picture byte for byte with the native
# build's. Then builds examples/convert_with_library.c against the unpacked
# zip with MinGW, with CMake and pkg-config, shared and static, and runs it
# (tests/consumer_test.sh).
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
expected="brelk.exe libbrelk.dll README.md windows.md library.md include/brelk.h lib/libbrelk.a
lib/libbrelk.dll.a lib/libbrelk.def lib/pkgconfig/brelk.pc lib/cmake/brelk/brelk-config.cmake
lib/cmake/brelk/brelk-config-version.cmake lib/cmake/brelk/brelk-targets.cmake
lib/cmake/brelk/brelk-targets-release.cmake"
[ -f "$here/LICENSE" ] && expected="$expected LICENSE"
expected=$(tr ' ' '\n' <<<"$expected" | sort)
held=$(cd "$top" && find . -type f | sed 's|^\./||' | sort)
[ "$held" = "$expected" ] || fail "the zip holds
$held
rather than
$expected"

# The README is the one for Windows, and every link of the documents written
# for Windows users names a file in the zip.
cmp -s "$top/README.md" "$here/docs/windows-zip.md" || fail "README.md is not docs/windows-zip.md"
for document in README.md windows.md; do
  links=$(grep -o '\]([^)]*)' "$top/$document" | sed 's/^](//; s/)$//; s/#.*//' |
    grep -v '^[a-z]*:' | grep . || true)
  for link in $links; do
    [ -e "$top/$(dirname "$document")/$link" ] || fail "$document links to $link, not in the zip"
  done
done

# libbrelk.def names its DLL: an import library made from it alone links a
# program that imports libbrelk.dll.
head -n 1 "$top/lib/libbrelk.def" | grep -qx 'LIBRARY libbrelk.dll' ||
  fail "libbrelk.def begins with $(head -n 1 "$top/lib/libbrelk.def")"
mkdir -p "$work/def"
x86_64-w64-mingw32-dlltool -d "$top/lib/libbrelk.def" -l "$work/def/brelk.lib" ||
  fail "dlltool made no import library from libbrelk.def"
compiler=$(sed -n 's/^set(CMAKE_C_COMPILER \(.*\))$/\1/p' "$here/cmake/mingw-w64.cmake")
"$compiler" -std=c99 -I"$top/include" -o "$work/def/convert.exe" \
  "$here/examples/convert_with_library.c" "$work/def/brelk.lib" || fail "no program links it"
imported=$(x86_64-w64-mingw32-objdump -p "$work/def/convert.exe" | sed -n 's/^\s*DLL Name: //p')
grep -qx libbrelk.dll <<<"$imported" || fail "the program imports $(tr '\n' ' ' <<<"$imported")"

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
echo "windows zip ok: $(tr '\n' ' ' <<<"$held")and $(ls "$work/native"/*.bmp | wc -l) identical pictures"

# The C compiler of the toolchain that built the zip (above).
bash "$here/tests/consumer_test.sh" "$here" "$work/consumer" "$compiler" Windows "" \
  "$here/cmake/mingw-w64.cmake" --prefix "$top" "$here/cmake/run-under-wine.sh" "$build/wine-prefix"

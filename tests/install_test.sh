#!/usr/bin/env bash
# cmake --install lays out the command (bin/brelk, its generated man page), the
# libraries (LIBDIR/libbrelk.so.2 with its links, libbrelk.a), the header,
# brelk.pc and the CMake package (LIBDIR/cmake/brelk/), and the installed
# command converts the example. The installed files name the prefix
# installed to and nothing of the build or source folders.
#   install_test.sh SOURCE_DIR BUILD_DIR WORK_DIR LIBDIR VERSION [EMULATOR...]
# LIBDIR is CMAKE_INSTALL_LIBDIR; a cross build names the emulator that runs
# the installed brelk.
set -eu
source=$(realpath "$1")
build=$(realpath "$2")
work=$3
libdir=$4
version=$5
shift 5
emulator=("$@")
fail() { echo "install test failed: $*"; exit 1; }

rm -rf "$work"
mkdir -p "$work"
prefix=$(realpath "$work")/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

# The command.
[ -x "$prefix/bin/brelk" ] || fail "bin/brelk missing"
# The man page is the one the build made from docs/brelk.1.scd: every
# section of the source, the project's version in its title.
manual=$build/package/brelk.1
[ -f "$prefix/share/man/man1/brelk.1.gz" ] || fail "man page missing"
gzip -dc "$prefix/share/man/man1/brelk.1.gz" | cmp -s - "$manual" ||
  fail "the installed man page is not the generated $manual"
grep -q "^\.TH \"brelk\" \"1\" \"[0-9-]*\" \"brelk $version\"" "$manual" ||
  fail "the man page's title does not name brelk $version: $(grep '^\.TH' "$manual")"
while IFS= read -r section; do
  grep -qxF ".SH $section" "$manual" || fail "the man page lacks the section $section of its source"
done < <(sed -n 's/^# //p' "$source/docs/brelk.1.scd")
mkdir -p "$work/run"
cp "$source/examples/demo.cvt" "$work/run/demo.cvt"
output=$(cd "$work/run" && "${emulator[@]}" "$prefix/bin/brelk" demo)
[ "$output" = "demo.cvt:" ] || fail "installed brelk printed: $output"
[ -f "$work/run/demo4.bmp" ] || fail "installed brelk wrote no pictures"

# The header and the libraries: libbrelk.so -> libbrelk.so.2 -> libbrelk.so.VERSION.
cmp -s "$source/include/brelk.h" "$prefix/include/brelk.h" || fail "include/brelk.h missing"
lib=$prefix/$libdir
[ -f "$lib/libbrelk.so.$version" ] && [ ! -L "$lib/libbrelk.so.$version" ] ||
  fail "$libdir/libbrelk.so.$version missing"
[ "$(readlink "$lib/libbrelk.so.2")" = "libbrelk.so.$version" ] ||
  fail "$libdir/libbrelk.so.2 does not link to libbrelk.so.$version"
[ "$(readlink "$lib/libbrelk.so")" = libbrelk.so.2 ] || fail "$libdir/libbrelk.so does not link to libbrelk.so.2"
ar t "$lib/libbrelk.a" | grep -qx 'library\.cpp\.o' || fail "$libdir/libbrelk.a holds no library"

# pkg-config: the prefix installed to.
pc() { PKG_CONFIG_LIBDIR=$lib/pkgconfig PKG_CONFIG_PATH='' pkg-config "$@" brelk | sed 's/ *$//'; }
[ "$(pc --modversion)" = "$version" ] || fail "brelk.pc: version $(pc --modversion)"
[ "$(pc --cflags)" = "-I$prefix/include" ] || fail "brelk.pc: cflags $(pc --cflags)"
[ "$(pc --libs)" = "-L$lib -lbrelk" ] || fail "brelk.pc: libs $(pc --libs)"
pc --static --libs | grep -q -- '-lstdc++' || fail "brelk.pc: no C++ run time for --static"

# The CMake package: no folder of the build or the sources, no target of
# the build (the warning flags, the object library).
package=$lib/cmake/brelk
for file in brelk-config.cmake brelk-config-version.cmake brelk-targets.cmake; do
  [ -f "$package/$file" ] || fail "$libdir/cmake/brelk/$file missing"
done
leaks=$(grep -lF -e "$build" -e "$source" -e brelk_warnings -e brelk_objects "$package"/*.cmake || true)
[ -z "$leaks" ] || fail "the CMake package names the build: $leaks"
grep -q 'add_library(brelk::brelk SHARED IMPORTED)' "$package/brelk-targets.cmake" &&
  grep -q 'add_library(brelk::brelk_static STATIC IMPORTED)' "$package/brelk-targets.cmake" ||
  fail "brelk-targets.cmake lacks brelk::brelk or brelk::brelk_static"
# find_package(brelk N) takes any 2.x up to the installed one.
cat >"$work/compatible.cmake" <<EOF
string(REPLACE "." ";" parts "\${PACKAGE_FIND_VERSION}")
list(GET parts 0 PACKAGE_FIND_VERSION_MAJOR)
include("$package/brelk-config-version.cmake")
message("\${PACKAGE_VERSION_COMPATIBLE}")
EOF
for wanted in 2:TRUE 2.0:TRUE "$version":TRUE 2.99:FALSE 3:FALSE 1:FALSE 1.1:FALSE; do
  answer=$(cmake -DPACKAGE_FIND_VERSION="${wanted%:*}" -P "$work/compatible.cmake" 2>&1)
  [ "$answer" = "${wanted#*:}" ] || fail "find_package(brelk ${wanted%:*}): compatible is '$answer'"
done
echo "install ok"

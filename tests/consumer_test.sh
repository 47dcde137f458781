#!/usr/bin/env bash
# Builds examples/convert_with_library.c against an installed brelk four ways
# -- the outside CMake project examples/consumer (find_package(brelk), the
# shared and the static target) and the C compiler with pkg-config (shared,
# and static with pkg-config --static) -- runs each on the example and on a
# container without a table, and compares what it prints and every picture
# with what the installed command makes of the same containers.
#   consumer_test.sh SOURCE_DIR WORK_DIR C_COMPILER SYSTEM SYSROOT TOOLCHAIN
#                    (--install BUILD_DIR | --prefix PREFIX) [EMULATOR...]
# SYSTEM is Linux or Windows. A cross build names its sysroot (where the
# target's C library is), its toolchain file and the emulator that runs its
# programs; a native build passes "" for those. --install installs BUILD_DIR
# into WORK_DIR/prefix first; --prefix takes a layout made already (the
# unpacked Windows zip).
set -eu
source=$(realpath "$1")
work=$2
cc=$3
system=$4
sysroot=$5
toolchain=$6
mode=$7
where=$8
shift 8
emulator=("$@")
fail() { echo "consumer test failed: $*"; exit 1; }

rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
if [ "$mode" = --install ]; then
  prefix=$work/prefix
  cmake --install "$where" --prefix "$prefix" >/dev/null
else
  prefix=$(realpath "$where")
fi
pc_dir=$(dirname "$(find "$prefix" -name brelk.pc | head -n 1)")
[ -f "$pc_dir/brelk.pc" ] || fail "no brelk.pc under $prefix"
lib_dir=$(dirname "$pc_dir")
if [ "$system" = Windows ]; then
  brelk=$prefix/brelk.exe
  exe=.exe
else
  brelk=$prefix/bin/brelk
  exe=
fi

# Runs a program linked with the shared library, from the current folder.
run_shared() {
  local program=$1
  shift
  if [ "$system" = Windows ]; then
    # Windows finds a DLL beside the program.
    cp "$prefix/libbrelk.dll" "$(dirname "$program")/"
    "${emulator[@]}" "$program" "$@"
  elif [ -n "$sysroot" ]; then
    # The target's loader, from its sysroot, with the target's libraries.
    local loader
    loader=$(readelf -lW "$program" | sed -n 's/.*program interpreter: \(.*\)]$/\1/p')
    "${emulator[@]}" "$sysroot$loader" --library-path "$lib_dir:$sysroot/lib" "$program" "$@"
  else
    LD_LIBRARY_PATH=$lib_dir "$program" "$@"
  fi
}
run_static() { "${emulator[@]}" "$@"; }

# What the command makes: the reference.
make_containers() {
  mkdir -p "$1"
  cp "$source/examples/demo.cvt" "$1/demo.cvt"
  head -c 100 /dev/zero >"$1/empty.cvt"
}
make_containers "$work/expected"
(cd "$work/expected" && for name in demo empty; do run_static "$brelk" "$name" || true; done) \
  >"$work/expected.out"
[ "$(ls "$work/expected"/*.bmp | wc -l)" = 5 ] || fail "the installed brelk wrote no pictures"

# Runs one build of the consumer (RUN: run_shared or run_static) and
# compares it with the command.
check() {
  local variant=$1 run=$2 program=$3
  local dir=$work/runs/$variant
  make_containers "$dir"
  (cd "$dir" && for name in demo empty; do $run "$program" "$name" || true; done) |
    tr -d '\r' >"$work/$variant.out"
  cmp -s "$work/expected.out" "$work/$variant.out" ||
    fail "$variant printed $(cat "$work/$variant.out"), brelk $(cat "$work/expected.out")"
  [ "$(cd "$work/expected" && ls)" = "$(cd "$dir" && ls)" ] ||
    fail "$variant wrote $(ls "$dir" | tr "\n" " "), brelk $(ls "$work/expected" | tr "\n" " ")"
  for picture in "$work/expected"/*.bmp; do
    cmp "$picture" "$dir/$(basename "$picture")" || fail "$variant: $(basename "$picture") differs"
  done
  echo "$variant: the command's line and pictures"
}

# The outside CMake project, found by CMAKE_PREFIX_PATH. A cross build uses
# its toolchain, with the prefix added to the places it may find packages,
# and programs linked against the target's shared C library.
for link in shared static; do
  options=(-G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_PREFIX_PATH=$prefix"
           "-DCMAKE_C_FLAGS=-Wall -Wextra -Wpedantic -Werror")
  [ $link = static ] && options+=(-DCONSUMER_STATIC=ON)
  if [ -n "$toolchain" ]; then
    {
      echo "include(\"$toolchain\")"
      echo "list(APPEND CMAKE_FIND_ROOT_PATH \"$prefix\")"
      [ "$system" = Linux ] && [ $link = shared ] && echo 'set(CMAKE_EXE_LINKER_FLAGS_INIT "")'
    } >"$work/toolchain-$link.cmake"
    options+=("-DCMAKE_TOOLCHAIN_FILE=$work/toolchain-$link.cmake")
  else
    options+=("-DCMAKE_C_COMPILER=$cc")
  fi
  cmake -S "$source/examples/consumer" -B "$work/cmake-$link" "${options[@]}" >/dev/null ||
    fail "the consumer project did not configure ($link)"
  cmake --build "$work/cmake-$link" >/dev/null || fail "the consumer project did not build ($link)"
  check "cmake-$link" run_$link "$work/cmake-$link/convert_with_library$exe"
done

# The C compiler with pkg-config, reading brelk.pc alone.
export PKG_CONFIG_LIBDIR=$pc_dir
unset PKG_CONFIG_PATH
flags=(-std=c99 -Wall -Wextra -Wpedantic -Werror)
mkdir -p "$work/pkg-config"
# shellcheck disable=SC2046 # pkg-config's words are separate arguments
"$cc" "${flags[@]}" "$source/examples/convert_with_library.c" -o "$work/pkg-config/shared$exe" \
  $(pkg-config --cflags --libs brelk) || fail "cc with pkg-config did not build"
check pkg-config-shared run_shared "$work/pkg-config/shared$exe"
# libbrelk.a rather than the shared library, and what it needs
# (Libs.private); on Windows the whole program is static, so that it needs no
# MinGW DLL either.
static_libs=$(pkg-config --static --libs brelk)
if [ "$system" = Windows ]; then
  static_libs="-static $static_libs"
  run=run_static
else
  static_libs=${static_libs/-lbrelk/-Wl,-Bstatic -lbrelk -Wl,-Bdynamic}
  run=run_shared  # for the target's C library
fi
mkdir -p "$work/pkg-config/static"
program=$work/pkg-config/static/convert_with_library$exe
# shellcheck disable=SC2046,SC2086 # pkg-config's words are separate arguments
"$cc" "${flags[@]}" "$source/examples/convert_with_library.c" -o "$program" \
  $(pkg-config --cflags brelk) $static_libs || fail "cc with pkg-config --static did not build"
if grep -qa 'libbrelk\.so\|libbrelk\.dll' "$program"; then
  fail "the program built with pkg-config --static needs the shared library"
fi
check pkg-config-static $run "$program"

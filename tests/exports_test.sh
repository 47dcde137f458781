#!/usr/bin/env bash
# The shared library exports the functions of include/brelk.h and nothing
# else: exactly the names of libbrelk2's symbols file (cmake/libbrelk2.symbols),
# each of version BRELK_2; its soname is libbrelk.so.2. On Windows the DLL's
# export table holds those names, and it imports no MinGW DLL (its C++ and
# GCC run times are linked in), only Windows' own.
# On Linux the shared library also imports no call that installs a signal
# handler (the library never changes a signal's disposition), and every
# strong global name the static library defines is a brelk_ function or in
# the library's C++ namespace, so that no name of a program that links it
# statically can clash with one of the library's.
#   exports_test.sh Linux LIBRARY SYMBOLS_FILE NM READELF STATIC_LIBRARY
#   exports_test.sh Windows DLL SYMBOLS_FILE OBJDUMP
set -eu
system=$1
library=$2
symbols=$3
fail() { echo "exports test failed: $*"; exit 1; }

# The symbols file's names: " name@VERSION minimal-version" lines.
expected=$(sed -n 's/^ \([^ ]*\) .*/\1/p' "$symbols" | sort)
[ -n "$expected" ] || fail "no symbols in $symbols"

if [ "$system" = Windows ]; then
  objdump=$4
  dump=$("$objdump" -p "$library")
  # The names after "[Ordinal/Name Pointer] Table", "[   0] brelk_convert".
  exported=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] \(.*\)$/\1/p' \
    <<<"$dump" | sort)
  expected=$(sed 's/@.*//' <<<"$expected" | grep -v '^BRELK_' || true)
  imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | sort -u)
  # MinGW's run times are lib*.dll (libstdc++-6, libgcc_s_seh-1, libwinpthread-1).
  mingw=$(grep -i '^lib' <<<"$imports" || true)
  [ -z "$mingw" ] || fail "the DLL needs MinGW's DLLs: $mingw"
else
  nm=$4
  readelf=$5
  soname=$("$readelf" -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = libbrelk.so.2 ] || fail "the soname is '$soname', not libbrelk.so.2"
  # "0000000000009840 T brelk_convert@@BRELK_2", the version node as "A BRELK_2"
  # (GNU nm) or "A BRELK_2@@BRELK_2" (llvm-nm).
  exported=$("$nm" -D --defined-only "$library" |
    awk '$2 == "A" { sub("@.*", "", $3); print $3 "@" $3; next } { sub("@@", "@", $3); print $3 }' |
    sort)
  installing=$("$nm" -D --undefined-only "$library" | awk '{ sub("@.*", "", $2); print $2 }' |
    grep -x -e signal -e sigaction -e sigset -e bsd_signal -e sysv_signal -e sigvec || true)
  [ -z "$installing" ] || fail "the shared library imports $installing"
  static=$6
  # Strong definitions (text, data, bss, read-only, common), mangled names of
  # namespace brelk (_ZN5brelk..., _ZTIN5brelk... and the like) or brelk_;
  # 32-bit x86 objects also carry the compiler's own hidden PIC helpers.
  foreign=$("$nm" -g --defined-only "$static" | awk 'NF == 3 && $2 ~ /^[TDBRC]$/ { print $3 }' |
    grep -v -e '^brelk_' -e '^_ZN5brelk' -e '^_ZNK5brelk' -e '^_Z[A-Z]*N5brelk' \
      -e '^__x86\.get_pc_thunk\.' | sort -u || true)
  [ -z "$foreign" ] || fail "the static library defines names outside brelk: $foreign"
fi
[ -n "$exported" ] || fail "no exports found in $library"
if [ "$exported" != "$expected" ]; then
  fail "$(basename "$library") exports
$exported
but the symbols file lists
$expected"
fi
outside=$(grep -v -e '^brelk_' -e '^BRELK_[0-9]*@' <<<"$exported" || true)
[ -z "$outside" ] || fail "names outside brelk_: $outside"
echo "exports ok: $(tr '\n' ' ' <<<"$exported")"

#!/usr/bin/env bash
# The binary interface of libbrelk.so.2 against the baseline committed for
# 2.0 (cmake/libbrelk2.abi): abidiff may report no change at all, growth of a
# record included, so that every change is a deliberate one that updates the
# baseline in the same commit. The library must be built with debug
# information (RelWithDebInfo); the baseline holds only what include/brelk.h
# declares.
#   abi_check.sh LIBRARY BASELINE            check
#   abi_check.sh LIBRARY BASELINE --update   write the baseline anew
set -euo pipefail
library=$1
baseline=$2
source_dir=$(cd "$(dirname "$0")/.." && pwd)
current=$(mktemp)
trap 'rm -f "$current"' EXIT
abidw --headers-dir "$source_dir/include" --drop-private-types --exported-interfaces-only \
  --no-corpus-path --no-show-locs --no-comp-dir-path --type-id-style hash "$library" >"$current"
if [ "${3:-}" = --update ]; then
  cp "$current" "$baseline"
  echo "baseline written: $baseline"
  exit 0
fi
if ! abidiff --no-show-locs "$baseline" "$current"; then
  echo "abi check failed: libbrelk.so.2 differs from its baseline $baseline (abidiff above);"
  echo "a deliberate change runs 'bash tests/abi_check.sh LIBRARY $baseline --update' in its commit"
  exit 1
fi
echo "abi ok: libbrelk.so.2 matches $baseline"

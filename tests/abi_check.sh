#!/usr/bin/env bash
# The binary interface of libbrelk.so.2 against a committed baseline. Against
# the newest one (cmake/libbrelk2.abi) abidiff may report no change at all,
# growth of a record included, so that every change is a deliberate one that
# updates the baseline in the same commit. Against an earlier release's
# (cmake/libbrelk2.0.abi), --compatible allows what a program built against
# that release keeps working with (a record grown at its end) and fails on
# any change abidiff calls incompatible. The library must be built with debug
# information (RelWithDebInfo); a baseline holds only what include/brelk.h
# declares.
#   abi_check.sh LIBRARY BASELINE               no change
#   abi_check.sh LIBRARY BASELINE --compatible  no incompatible change
#   abi_check.sh LIBRARY BASELINE --update      write the baseline anew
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
if [ "${3:-}" = --compatible ]; then
  status=0
  report=$(abidiff --no-show-locs "$baseline" "$current") || status=$?
  printf '%s\n' "$report"
  # abidiff's status bits: 1 an error, 2 a usage error, 4 a change, 8 an
  # incompatible change. A change is taken only where every member of the
  # earlier records stays where it was, with its type, and nothing went:
  # what abidiff reports then is members inserted at the records' ends.
  if [ $((status & 11)) -ne 0 ] ||
      grep -E -q "offset changed|type changed|deletion|removed|changed from .* to .* \(in bits\)" \
        <<<"$(grep -v 'type size changed from' <<<"$report")"; then
    echo "abi check failed: libbrelk.so.2 breaks programs built against $baseline (status $status)"
    exit 1
  fi
  echo "abi ok: programs built against $baseline run with libbrelk.so.2"
  exit 0
fi
if ! abidiff --no-show-locs "$baseline" "$current"; then
  echo "abi check failed: libbrelk.so.2 differs from its baseline $baseline (abidiff above);"
  echo "a deliberate change runs 'bash tests/abi_check.sh LIBRARY $baseline --update' in its commit"
  exit 1
fi
echo "abi ok: libbrelk.so.2 matches $baseline"

#!/usr/bin/env bash
# cmake --install puts brelk in bin/ and its man page in share/man/man1/, and
# the installed command converts the example.
#   install_test.sh BUILD_DIR EXAMPLE WORK_DIR [EMULATOR...]
# A cross build names the emulator that runs the installed brelk.
set -eu
build=$1
example=$2
work=$3
shift 3
emulator=("$@")
rm -rf "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
[ -x "$work/prefix/bin/brelk" ] || { echo "bin/brelk missing"; exit 1; }
[ -f "$work/prefix/share/man/man1/brelk.1.gz" ] || { echo "man page missing"; exit 1; }
gzip -dc "$work/prefix/share/man/man1/brelk.1.gz" | grep -q '^\.TH BRELK 1' ||
  { echo "man page unreadable"; exit 1; }
mkdir -p "$work/run"
cp "$example" "$work/run/demo.cvt"
output=$(cd "$work/run" && "${emulator[@]}" "$work/prefix/bin/brelk" demo)
[ "$output" = "demo.cvt:" ] || { echo "installed brelk printed: $output"; exit 1; }
[ -f "$work/run/demo4.bmp" ] || { echo "installed brelk wrote no pictures"; exit 1; }
echo "install ok"

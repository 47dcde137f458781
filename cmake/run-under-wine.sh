#!/bin/sh
# Runs a Windows program under Wine with its prefix in the build folder:
#   run-under-wine.sh PREFIX_DIR PROGRAM.exe [ARGUMENT...]
# The first run creates the prefix (once, even when CTest starts several
# tests at a time); nothing is asked, nothing goes to the home folder, and
# Wine's own messages are off. The program's exit status is returned.
# Its output comes once it has ended.
set -eu
WINEPREFIX=$1
shift
export WINEPREFIX
export WINEDEBUG=-all
# No installers for .NET or the HTML engine, no window.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  flock "$WINEPREFIX/.create-lock" sh -c \
    '[ -f "$WINEPREFIX/system.reg" ] || wineboot --init >/dev/null 2>&1; wineserver -w'
fi
# Under many tests at once, Wine itself now and then fails to start the
# program: it ends at once, with a failing status and not a byte of output
# (every program run here prints something). That, and only that, is tried
# again, twice at most; the program's own output and status pass through.
output=$(mktemp "$WINEPREFIX/output.XXXXXX")
trap 'rm -f "$output"' EXIT
for attempt in 1 2 3; do
  status=0
  wine "$@" >"$output" 2>&1 || status=$?
  if [ "$status" -eq 0 ] || [ -s "$output" ] || [ "$attempt" -eq 3 ]; then
    break
  fi
  sleep 1
done
cat "$output"
exit "$status"

#!/bin/sh
# Runs a Windows program under Wine with its prefix in the build folder:
#   run-under-wine.sh PREFIX_DIR PROGRAM.exe [ARGUMENT...]
# The first run creates the prefix (once, even when CTest starts several
# tests at a time); nothing is asked, nothing goes to the home folder, and
# Wine's own messages are off. The program's exit status is returned.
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
exec wine "$@"

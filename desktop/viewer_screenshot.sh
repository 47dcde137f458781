#!/usr/bin/env bash
# Remakes docs/pictures/viewer.png: Debian's image viewer eog, under Xvfb,
# showing the example through the built loader (a loaders cache of the
# system's loaders and this one, and a MIME database that knows *.cvt, both
# in WORK_DIR). Needs xvfb, eog and imagemagick. The viewer_screenshot
# target (desktop/CMakeLists.txt) runs it.
#   viewer_screenshot.sh MODULE MIME_XML EXAMPLE WORK_DIR OUTPUT_PNG
set -eu
module=$(realpath "$1")
mime_xml=$(realpath "$2")
example=$(realpath "$3")
work=$4
output=$5
for tool in Xvfb eog import; do
  command -v "$tool" >/dev/null ||
    { echo "viewer_screenshot: $tool missing (install xvfb, eog and imagemagick)"; exit 1; }
done

rm -rf "$work"
mkdir -p "$work/share/mime/packages" "$work/home" "$work/config" "$work/runtime"
work=$(realpath "$work")
chmod 700 "$work/runtime"
loaders=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)
"$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)" "$loaders"/*.so "$module" \
  >"$work/loaders.cache"
cp "$mime_xml" "$work/share/mime/packages/brelk.xml"
XDG_DATA_DIRS=$work/share:/usr/share update-mime-database "$work/share/mime"
mkdir "$work/examples"
cp "$example" "$work/examples/demo.cvt"

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill "$eog" "$xvfb" 2>/dev/null || true' EXIT
eog=
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X${display#:}" ] && break
  sleep 0.1
done
# A fresh profile (no settings, no D-Bus session of the person's), eog's
# window at its own size, the picture zoomed to fit.
DISPLAY=$display GDK_PIXBUF_MODULE_FILE=$work/loaders.cache \
  XDG_DATA_DIRS=$work/share:/usr/share HOME=$work/home XDG_CONFIG_HOME=$work/config \
  XDG_RUNTIME_DIR=$work/runtime GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 \
  dbus-run-session -- eog --new-instance "$work/examples/demo.cvt" >"$work/eog.log" 2>&1 &
eog=$!
sleep 6
DISPLAY=$display import -window root "$work/screen.png"
# The screen holds eog's window alone; cut the empty screen around it.
convert "$work/screen.png" -trim +repage "$output"
echo "wrote $output"

#!/usr/bin/env bash
# Installs the Debian package brelk-gdk-pixbuf (and libbrelk2, which it
# depends on) with dpkg from an already packed build folder, then checks what
# gdk-pixbuf's and shared-mime-info's own triggers made of it: the system's
# loaders cache names the module and the MIME database names *.cvt, so that
# Debian's gdk-pixbuf-thumbnailer, with nothing set in the environment, makes
# the example's thumbnail: its first frame, index 0 transparent, pixel for
# pixel the command's first picture. Removes both again and checks that the
# triggers took them out. Needs root; CI runs it after tests/package_test.sh.
#   package_test.sh BUILD_DIR EXAMPLE
set -eu
build=$(realpath "$1")
example=$(realpath "$2")
fail() { echo "desktop package test failed: $*"; exit 1; }

loaders=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)
cache=$(pkg-config --variable=gdk_pixbuf_cache_file gdk-pixbuf-2.0)
module=$loaders/libpixbufloader-brelk.so
deb=$(ls "$build"/brelk-gdk-pixbuf_*_*.deb)
library=$(ls "$build"/libbrelk2_*_*.deb)

# No maintainer script: the triggers of gdk-pixbuf and shared-mime-info do it.
scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -Ev '^\./(control|md5sums)?$' || true)
[ -z "$scripts" ] || fail "maintainer files: $scripts"

dpkg -i "$library" "$deb"
trap 'dpkg -r brelk-gdk-pixbuf libbrelk2 >/dev/null 2>&1 || true' EXIT
[ -f "$module" ] || fail "$module not installed"
grep -qF "\"$module\"" "$cache" || fail "$cache does not name the module"
grep -qx 'image/x-brelk' /usr/share/mime/types || fail "the MIME database lacks image/x-brelk"
grep -q ':image/x-brelk:\*\.cvt' /usr/share/mime/globs2 || fail "*.cvt is not image/x-brelk"
[ -f /usr/share/thumbnailers/brelk.thumbnailer ] || fail "the thumbnailer entry is missing"

work=$(mktemp -d)
cp "$example" "$work/demo.cvt"
(cd "$work" && env -u GDK_PIXBUF_MODULE_FILE -u XDG_DATA_DIRS -u XDG_DATA_HOME \
  gdk-pixbuf-thumbnailer -s 128 demo.cvt thumb.png) || fail "gdk-pixbuf-thumbnailer failed"
file "$work/thumb.png" | grep -q 'PNG image data, 128 x 128, 8-bit/color RGBA' ||
  fail "the thumbnail is $(file -b "$work/thumb.png")"
# At 128 the thumbnail is the first frame unscaled: the build's command's
# first picture with index 0 transparent, read by Debian's python3-pil.
(cd "$work" && "$build/brelk" demo >/dev/null) || fail "the build's brelk failed"
/usr/bin/python3 - "$work/thumb.png" "$work/demo.bmp" <<'PYTHON' || fail "the thumbnail is not the first frame"
import sys
from PIL import Image
thumb = Image.open(sys.argv[1]).convert("RGBA")
bitmap = Image.open(sys.argv[2])
expected = bitmap.convert("RGBA")
expected.putalpha(bitmap.point(lambda index: 0 if index == 0 else 255, "L"))
sys.exit(0 if list(thumb.getdata()) == list(expected.getdata()) else 1)
PYTHON
dpkg -r brelk-gdk-pixbuf libbrelk2
trap - EXIT
[ ! -e "$module" ] || fail "the module stayed"
if grep -qF "libpixbufloader-brelk.so" "$cache"; then fail "$cache still names the module"; fi
if grep -q 'image/x-brelk' /usr/share/mime/globs2; then fail "the MIME database kept image/x-brelk"; fi
rm -rf "$work"
echo "desktop package ok"

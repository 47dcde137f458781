#!/usr/bin/env bash
# Converts examples/demo.cvt with brelk and turns its bitmaps into the PNG
# pictures the README shows (docs/pictures/), with ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build build/release --target brelk >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/demo.cvt "$work/"
(cd "$work" && "$OLDPWD/build/release/brelk" demo)
mkdir -p docs/pictures
for bitmap in "$work"/demo*.bmp; do
  name=$(basename "$bitmap" .bmp)
  # Twice the size, each pixel a 2 x 2 block, so the pixels stay visible.
  convert "$bitmap" -scale 200% -strip "docs/pictures/$name.png"
done
ls docs/pictures

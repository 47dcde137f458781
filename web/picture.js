// A picture file as canvas pixels, shared by the page (page.js) and its
// worker (worker.js): red, green, blue, alpha in memory order, top row first
// (the BMP stores its rows bottom first), colour 0 transparent or not.
//
// eslint-disable-next-line no-unused-vars
function canvasPixelsOf(bmp, width, height, zeroTransparent) {
  "use strict";
  const pixelOffset = 1078;
  const paletteOffset = 54;
  const table = new Uint32Array(256);
  for (let index = 0; index < 256; ++index) {
    const at = paletteOffset + index * 4;  // blue, green, red, 0
    const alpha = zeroTransparent && index === 0 ? 0 : 255;
    table[index] = ((alpha << 24) | (bmp[at] << 16) | (bmp[at + 1] << 8) | bmp[at + 2]) >>> 0;
  }
  const pixels = new Uint32Array(width * height);
  for (let row = 0; row < height; ++row) {
    const from = pixelOffset + (height - 1 - row) * width;
    const to = row * width;
    for (let column = 0; column < width; ++column) pixels[to + column] = table[bmp[from + column]];
  }
  return pixels;
}

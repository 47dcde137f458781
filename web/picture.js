// A picture file as canvas pixels, shared by the page (page.js) and its
// picture workers: red, green, blue, alpha in memory order, top row first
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

// A picture worker's code (page.js starts it from this source and that of
// canvasPixelsOf): takes a picture file and answers with the drawable image
// of it, an ImageBitmap, which the page hands to its canvas without touching
// a pixel. Turning the indices into colours and the colours into the
// browser's own pixel layout are the costly parts of drawing; several of
// these workers do them side by side, off the page's thread.
//
// eslint-disable-next-line no-unused-vars
function pictureWorker() {
  "use strict";
  // Jobs come from the page and, through a port each, from its
  // conversion workers; the answers go to the page.
  async function make(job) {
    let bitmap = null;
    try {
      const pixels = canvasPixelsOf(job.bmp, job.width, job.height, job.transparent);
      // Kept as it is, not premultiplied: half the copying, and every
      // alpha is 0 or 255.
      bitmap = await createImageBitmap(
        new ImageData(new Uint8ClampedArray(pixels.buffer), job.width, job.height),
        { premultiplyAlpha: "none" });
    } catch {
      // The browser could not make it (out of memory): the page says so.
    }
    self.postMessage({ id: job.id, bitmap }, bitmap === null ? [] : [bitmap]);
  }
  let port = null;  // that of the page's conversion worker now, one at a time
  self.onmessage = ({ data }) => {
    if (data.port === undefined) {
      make(data);
    } else {
      if (port !== null) port.close();
      port = data.port;
      port.onmessage = (event) => make(event.data);
    }
  };
}

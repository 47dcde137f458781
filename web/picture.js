// A picture file as canvas pixels, shared by the page (page.js) and its
// picture workers: red, green, blue, alpha in memory order, top row first
// (the BMP stores its rows bottom first), colour 0 transparent or not;
// written into `pixels` (width x height of them) when it is given.
//
// eslint-disable-next-line no-unused-vars
function canvasPixelsOf(bmp, width, height, zeroTransparent, into) {
  "use strict";
  const pixels = into || new Uint32Array(width * height);
  const pixelOffset = 1078;
  const paletteOffset = 54;
  const table = new Uint32Array(256);
  for (let index = 0; index < 256; ++index) {
    const at = paletteOffset + index * 4;  // blue, green, red, 0
    const alpha = zeroTransparent && index === 0 ? 0 : 255;
    table[index] = ((alpha << 24) | (bmp[at] << 16) | (bmp[at + 1] << 8) | bmp[at + 2]) >>> 0;
  }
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
  // Pixel buffers of pictures made, to be written again for the next
  // picture of their size (frames of a container mostly share one):
  // allocating a fresh one for each costs more than filling it, as the
  // system hands every new page of memory over one at a time.
  // Two at most, of 2^20 pixels (4 MiB) at most each.
  const spare = [];
  const keptSpares = 2;
  const keptSparePixels = 1 << 20;
  function pixelsFor(count) {
    const at = spare.findIndex((pixels) => pixels.length === count);
    return at < 0 ? new Uint32Array(count) : spare.splice(at, 1)[0];
  }

  // Jobs come from the page and, through a port each, from its
  // conversion workers; the answers go to the page.
  async function make(job) {
    let bitmap = null;
    try {
      const pixels = canvasPixelsOf(job.bmp, job.width, job.height, job.transparent,
                                    pixelsFor(job.width * job.height));
      // Kept as it is, not premultiplied: half the copying, and every
      // alpha is 0 or 255.
      bitmap = await createImageBitmap(
        new ImageData(new Uint8ClampedArray(pixels.buffer), job.width, job.height),
        { premultiplyAlpha: "none" });
      // The bitmap holds its own copy of the pixels now.
      if (pixels.length <= keptSparePixels) {
        spare.unshift(pixels);
        spare.length = Math.min(spare.length, keptSpares);
      }
    } catch {
      // The browser could not make it (out of memory): the page says so.
    }
    // A conversion worker's picture file goes on to the page, which keeps it
    // for saving: the conversion worker copies each frame out of its memory
    // once, for this worker, rather than once more for the page.
    const bmp = job.keep ? job.bmp : null;
    const moved = [];
    if (bitmap !== null) moved.push(bitmap);
    if (bmp !== null) moved.push(bmp.buffer);
    self.postMessage({ id: job.id, bitmap, bmp }, moved);
  }
  let port = null;  // that of the page's conversion worker now, one at a time
  self.onmessage = ({ data }) => {
    if (data.port === undefined) {
      make(data);
    } else {
      // The port of an ended conversion worker is left open: the pictures it
      // asked for before it ended still come, and the page waits for them.
      port = data.port;
      port.onmessage = (event) => make(event.data);
    }
  };
}

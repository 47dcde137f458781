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
  // The pixel buffer of the pictures made, written again for each next
  // picture no larger, which takes the part it needs: allocating a fresh one
  // for each costs more than filling it, as the system hands every new page
  // of memory over one at a time. It grows to the largest picture made, up
  // to 2^20 pixels (4 MiB); a larger picture has a buffer of its own.
  // createImageBitmap copies an ImageData's pixels as it is called, so the
  // next picture may write the buffer while a bitmap is still on its way.
  let spare = new Uint32Array(0);
  const keptSparePixels = 1 << 20;
  function pixelsFor(count) {
    if (count > keptSparePixels) return new Uint32Array(count);
    if (count > spare.length) spare = new Uint32Array(count);
    return spare.subarray(0, count);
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
        new ImageData(new Uint8ClampedArray(pixels.buffer, 0, pixels.length * 4), job.width, job.height),
        { premultiplyAlpha: "none" });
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
  // The browser compiles the pixel loop for speed only once it has run a
  // while: running it over a picture's worth of pixels now, as the page
  // loads, has it compiled before the first container comes, rather than
  // while each worker makes its first pictures of it.
  {
    const side = 256;
    const pixels = new Uint32Array(side * side);
    const bmp = new Uint8Array(1078 + pixels.length);  // headers and colours, then one index a pixel
    for (let round = 0; round < 6; ++round) canvasPixelsOf(bmp, side, side, round % 2 === 1, pixels);
    createImageBitmap(new ImageData(new Uint8ClampedArray(pixels.buffer), side, side), { premultiplyAlpha: "none" })
      .then((bitmap) => bitmap.close(), () => {});
  }

  let port = null;  // that of the page's conversion worker now, one at a time
  self.onmessage = ({ data }) => {
    if (data.port === undefined) {
      make(data);
    } else {
      // The port of an ended conversion worker is left open: the pictures it
      // asked for before it ended still come, and the page waits for them.
      port = data.port;
      // Its first message only opens the way (see brelkWorker).
      port.onmessage = (event) => {
        if (event.data.bmp !== undefined) make(event.data);
      };
    }
  };
}

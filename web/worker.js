// The page's conversion worker: takes one container at a time, converts it
// with the compiled library and answers with each frame as it is made, then
// with the line the command would print for it. A slow or hostile container
// keeps only this worker busy; the page stays free, and may end the worker.
//
// Runs inside brelkWorker() (converter.js), after the compiled module's own
// code, which defines createBrelkModule.
(function () {
  "use strict";

  // Bytes of the container copied into the module's memory at a time.
  const readChunk = 16 << 20;
  // Largest picture sent as bytes (moved, not copied, to the page, which
  // draws it), in pixels; a larger one, or one past the job's drawBudget of
  // pixels, is sent as a Blob, which the browser may keep out of the page's
  // memory, and is not drawn.
  const drawablePixels = 1 << 24;
  const maxContainerBytes = 0x7fffffff;

  // The values of brelk_status (include/brelk.h) met here.
  const statusOk = 0;
  const statusCanvasTooLarge = 3;
  const statusDrawingTooLarge = 4;
  const statusOutputTooLarge = 5;
  const statusFileTooLarge = 6;
  const statusOutOfMemory = 7;
  // The statuses whose message names the frame's picture in brackets.
  const statusesNamingThePicture =
    new Set([statusCanvasTooLarge, statusDrawingTooLarge, statusOutputTooLarge]);

  const ready = createBrelkModule();

  function pictureName(baseName, number) {
    return baseName + (number > 0 ? String(number) : "") + ".bmp";
  }

  // Copies the file into the module's memory; the address, 0 when it does
  // not fit. Throws when the file cannot be read.
  async function readIntoModule(module, file) {
    const address = module._malloc(Math.max(file.size, 1)) >>> 0;
    if (address === 0) return 0;
    try {
      for (let at = 0; at < file.size; at += readChunk) {
        const chunk = await file.slice(at, at + readChunk).arrayBuffer();
        module.HEAPU8.set(new Uint8Array(chunk), address + at);
      }
    } catch (error) {
      module._free(address);
      throw error;
    }
    return address;
  }

  async function convert(job) {
    const module = await ready;
    const baseName = job.baseName;  // NAME, as page.js takes it from the file's name
    const inputName = baseName + ".cvt";
    const messageOf = (status) => module.UTF8ToString(module._brelk_status_message(status));
    if (job.file.size > maxContainerBytes) {
      return { line: messageOf(statusFileTooLarge) + "[" + inputName + "]", ok: false };
    }
    const outOfMemory = { line: inputName + ":" + messageOf(statusOutOfMemory), ok: false };
    const resultAddress = module._malloc(12) >>> 0;
    if (resultAddress === 0) return outOfMemory;
    let address;
    try {
      address = await readIntoModule(module, job.file);
    } catch (error) {
      module._free(resultAddress);
      return { line: "file open error![" + inputName + "]", ok: false };
    }
    if (address === 0) {
      module._free(resultAddress);
      return outOfMemory;
    }
    let drawBudget = job.drawBudget;
    module.onFrame = (number, width, height, bmp, bmpSize, complete) => {
      const bytes = module.HEAPU8.subarray(bmp, bmp + bmpSize);
      const frame = {
        kind: "frame",
        job: job.id,
        number,
        name: pictureName(baseName, number),
        width,
        height,
        complete: complete !== 0,
        bmp: null,
        blob: null,
      };
      const pixels = width * height;
      if (pixels <= drawablePixels && pixels <= drawBudget) {
        drawBudget -= pixels;
        frame.bmp = bytes.slice().buffer;
        self.postMessage(frame, [frame.bmp]);
      } else {
        frame.blob = new Blob([bytes], { type: "image/bmp" });
        self.postMessage(frame);
      }
    };
    const started = performance.now();
    module._brelk_web_convert(address, job.file.size, job.handFrames === false ? 0 : 1,
                              resultAddress);
    const milliseconds = performance.now() - started;
    const result = new Int32Array(module.HEAPU8.buffer, resultAddress, 3).slice();
    module._free(resultAddress);
    module._free(address);
    const [status, frame, frames] = result;
    let line = inputName + ":";
    if (status === statusFileTooLarge) {
      line = messageOf(status) + "[" + inputName + "]";
    } else if (status !== statusOk) {
      line += messageOf(status);
      if (statusesNamingThePicture.has(status)) line += "[" + pictureName(baseName, frame) + "]";
    }
    return { line, ok: status === statusOk, status, frame, frames, milliseconds };
  }

  // A failure of the worker itself (the browser cannot compile the module,
  // or cannot give the page memory for a picture) ends the job without a
  // line; page.js then starts a fresh worker.
  self.onmessage = async (event) => {
    const job = event.data;
    try {
      const answer = await convert(job);
      self.postMessage(Object.assign({ kind: "done", job: job.id }, answer));
    } catch (error) {
      self.postMessage({ kind: "failed", job: job.id, reason: String(error) });
    }
  };
})();

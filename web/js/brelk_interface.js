// brelk for JavaScript: convert, frames, BrelkError and version over the
// compiled library (createBrelkModule, from wasm_entry.cpp). The build puts
// this function, the compiled module and the version into the package's ES
// module (index.js) and into the page's worker, so that both convert with
// this code and nothing else.
//
// eslint-disable-next-line no-unused-vars
function brelkInterface(createBrelkModule, version) {
  "use strict";

  // The names of brelk_status (include/brelk.h), in its order.
  const statusNames = ["OK", "TABLE_NOT_FOUND", "ID_ERROR", "CANVAS_TOO_LARGE",
    "DRAWING_TOO_LARGE", "OUTPUT_TOO_LARGE", "FILE_TOO_LARGE", "OUT_OF_MEMORY",
    "FILE_OPEN_ERROR", "FILE_CREATE_ERROR", "FILE_WRITE_ERROR", "STOPPED", "INVALID_ARGUMENT"];
  const status = Object.fromEntries(statusNames.map((name, value) => [name, value]));
  // The statuses whose line names the frame's picture in brackets, and
  // those whose line is the message with the container's name in brackets.
  const namingThePicture = new Set([status.CANVAS_TOO_LARGE, status.DRAWING_TOO_LARGE,
    status.OUTPUT_TOO_LARGE]);
  const namingTheContainer = new Set([status.FILE_TOO_LARGE, status.FILE_OPEN_ERROR]);

  const maxContainerBytes = 0x7fffffff;
  // A Blob's bytes are copied into the module's memory this much at a time.
  const readChunk = 16 << 20;
  // The module's memory never shrinks: after a conversion that grew it past
  // this, the module is dropped (and collected), and the next conversion
  // starts a fresh one.
  const keptMemoryBytes = 64 << 20;
  const bmpPixelOffset = 1078;

  class BrelkError extends Error {
    constructor(message, details) {
      super(message);
      this.name = "BrelkError";
      this.status = details.status;
      this.frame = details.frame;
      this.frames = details.frames;
      this.line = details.line;
    }
  }

  let loading = null;  // the promise of the module in use
  function moduleReady() {
    if (loading === null) loading = createBrelkModule();
    return loading;
  }

  // Conversions take the module one at a time: a conversion suspended at a
  // frame (frames()) holds it until its consumer has taken every frame or
  // stopped, and the next call waits until then. Resolves to the function
  // that lets the next one in.
  let lastTurn = Promise.resolve();
  function takeTurn() {
    let release;
    const held = new Promise((resolve) => {
      release = resolve;
    });
    const ready = lastTurn;
    lastTurn = ready.then(() => held);
    return ready.then(() => release);
  }

  // The command's names for its argument `name`: the folder is kept, the
  // last component is cut at its first '.'.
  function namesOf(name) {
    const slash = name.lastIndexOf("/") + 1;
    const last = name.slice(slash);
    const dot = last.indexOf(".");
    const base = name.slice(0, slash) + (dot < 0 ? last : last.slice(0, dot));
    return {
      input: base + ".cvt",
      picture: (number) => base + (number > 0 ? String(number) : "") + ".bmp",
    };
  }

  function lineOf(names, code, frame, message) {
    if (code === status.OK) return names.input + ":";
    if (namingTheContainer.has(code)) return message + "[" + names.input + "]";
    if (namingThePicture.has(code)) return names.input + ":" + message + "[" + names.picture(frame) + "]";
    return names.input + ":" + message;
  }

  // A limit as the library takes it: absent is 0 (the command's).
  function limitOf(options, key) {
    const value = options[key];
    if (value === undefined || value === null) return 0;
    if (!Number.isSafeInteger(value) || value <= 0) {
      throw new RangeError(`brelk: ${key} must be a positive whole number, not ${value}`);
    }
    return value;
  }

  function viewOf(bytes) {
    if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
    if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    throw new TypeError("brelk: the container must be a Uint8Array, an ArrayBuffer or a Blob");
  }

  const isBlob = (bytes) => typeof Blob !== "undefined" && bytes instanceof Blob;

  // Copies the container into the module's memory: its address, 0 when it
  // does not fit, -1 when a Blob's bytes could not all be read (the file
  // behind it is gone or changed).
  async function copyIn(module, bytes, size) {
    const address = module._malloc(Math.max(size, 1)) >>> 0;
    if (address === 0) return 0;
    if (!isBlob(bytes)) {
      module.HEAPU8.set(bytes, address);
      return address;
    }
    try {
      for (let at = 0; at < size; at += readChunk) {
        const chunk = new Uint8Array(await bytes.slice(at, at + readChunk).arrayBuffer());
        if (chunk.length !== Math.min(readChunk, size - at)) throw new Error("short read");
        module.HEAPU8.set(chunk, address + at);
      }
    } catch {
      module._free(address);
      return -1;
    }
    return address;
  }

  // A frame handed over by the library, as views into the module's memory
  // that hold only while the call lasts.
  function frameView(heap, number, width, height, bmp, bmpSize, palette, complete) {
    return {
      number,
      width,
      height,
      bmp: heap.subarray(bmp, bmp + bmpSize),
      palette: heap.subarray(palette, palette + 768),
      complete: complete !== 0,
    };
  }

  // The frame as it lives on: its own bytes, and the indices top row first
  // (the bitmap stores its rows bottom first).
  function frameCopy(view) {
    const { width, height } = view;
    const bmp = view.bmp.slice();
    const indices = new Uint8Array(width * height);
    for (let row = 0; row < height; ++row) {
      const from = bmpPixelOffset + (height - 1 - row) * width;
      indices.set(bmp.subarray(from, from + width), row * width);
    }
    return { number: view.number, width, height, bmp, indices, palette: view.palette.slice(),
      complete: view.complete };
  }

  // One conversion, within the caller's turn: every frame to `handle` (a
  // view, valid during the call), then the outcome { code, frame, frames,
  // line, milliseconds }. With `streaming`, `handle` answers with a promise,
  // and the conversion waits for it at each frame.
  async function run(bytes, options, handle, { handFrames = true, streaming = false } = {}) {
    options = options || {};
    const blob = isBlob(bytes);
    const view = blob ? bytes : viewOf(bytes);
    const size = blob ? bytes.size : view.length;
    const name = options.name !== undefined ? String(options.name)
      : (blob && typeof bytes.name === "string" && bytes.name !== "" ? bytes.name : "container");
    const names = namesOf(name);
    const maxCanvasPixels = limitOf(options, "maxCanvasPixels");
    const maxOutputBytes = limitOf(options, "maxOutputBytes");
    const module = await moduleReady();
    const message = (code) => module.UTF8ToString(module._brelk_status_message(code));
    const outcome = (code, frame, frames, milliseconds) =>
      ({ code, frame, frames, milliseconds, line: lineOf(names, code, frame, message(code)) });
    if (size > maxContainerBytes) return outcome(status.FILE_TOO_LARGE, -1, 0);
    const result = module._malloc(12) >>> 0;
    if (result === 0) return outcome(status.OUT_OF_MEMORY, -1, 0);
    const address = await copyIn(module, view, size);
    if (address === 0 || address === -1) {
      module._free(result);
      return outcome(address === 0 ? status.OUT_OF_MEMORY : status.FILE_OPEN_ERROR, -1, 0);
    }
    let failure = null;
    module.onFrame = (number, width, height, bmp, bmpSize, palette, complete) => {
      try {
        const answer = handle(frameView(module.HEAPU8, number, width, height, bmp, bmpSize, palette,
                                        complete));
        return streaming ? answer : 0;
      } catch (error) {
        failure = error;
        return streaming ? Promise.resolve(1) : 1;
      }
    };
    const started = performance.now();
    try {
      if (streaming) {
        module.streaming = true;
        // A promise while the conversion is suspended at a frame, settled
        // once it has ended.
        await module.ccall("brelk_web_convert", null, ["number", "number", "number", "number",
          "number", "number"], [address, size, maxCanvasPixels, maxOutputBytes, 1, result],
          { async: true });
      } else {
        module._brelk_web_convert(address, size, maxCanvasPixels, maxOutputBytes, handFrames ? 1 : 0,
                                  result);
      }
    } finally {
      module.onFrame = null;
      module.streaming = false;
    }
    const milliseconds = performance.now() - started;
    const [code, frame, frames] = new Int32Array(module.HEAPU8.buffer, result, 3).slice();
    module._free(result);
    module._free(address);
    if (module.HEAPU8.length > keptMemoryBytes && loading !== null) loading = null;
    if (failure !== null) throw failure;  // the caller's onFrame threw
    return outcome(code, frame, frames, milliseconds);
  }

  function failed(outcome, frames) {
    return new BrelkError(outcome.line, {
      status: statusNames[outcome.code], frame: outcome.frame, frames, line: outcome.line,
    });
  }

  // Converts the container: { status: "OK", line, frames }, or a BrelkError.
  // With options.onFrame, each frame goes to it as it is made (its bytes are
  // views valid during that call) and none is kept.
  async function convert(bytes, options) {
    const onFrame = options && options.onFrame;
    const frames = [];
    const release = await takeTurn();
    let outcome;
    try {
      outcome = await run(bytes, options, onFrame ? onFrame : (view) => {
        frames.push(frameCopy(view));
      }, { handFrames: !(options && options.handFrames === false) });
    } finally {
      release();
    }
    if (outcome.code !== status.OK) throw failed(outcome, frames);
    const converted = { status: "OK", line: outcome.line, frames };
    Object.defineProperty(converted, "milliseconds", { value: outcome.milliseconds });
    return converted;
  }

  // The frames one at a time, then a BrelkError if the container ends in a
  // failure (its frames empty: those before it were yielded, and none is
  // kept, so that one bitmap at a time is held). The conversion is
  // suspended at each frame, which it holds in the module's memory, until
  // the consumer asks for the next; leaving the loop early stops it there.
  async function* frames(bytes, options) {
    const release = await takeTurn();
    // What the conversion does next: hands over a frame ({ frame, resume })
    // or ends ({ outcome }).
    let signal = null;
    const nextStep = () => new Promise((resolve) => {
      signal = resolve;
    });
    let step = nextStep();
    let resume = null;  // lets the suspended conversion go on: 0, or 1 to stop
    const conversion = run(bytes, options, (view) => {
      const frame = frameCopy(view);
      return new Promise((resolveResume) => signal({ frame, resume: resolveResume }));
    }, { streaming: true }).then((outcome) => signal({ outcome }), (error) => signal({ error }));
    try {
      for (;;) {
        const now = await step;
        if (now.error !== undefined) throw now.error;
        if (now.outcome !== undefined) {
          if (now.outcome.code !== status.OK) throw failed(now.outcome, []);
          return;
        }
        step = nextStep();
        resume = now.resume;
        yield now.frame;
        resume(0);
        resume = null;
      }
    } finally {
      // The consumer stopped early: the conversion ends at this frame.
      if (resume !== null) resume(1);
      await conversion;
      release();
    }
  }

  return { convert, frames, BrelkError, version };
}

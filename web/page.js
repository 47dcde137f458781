// The page: opens containers (picker or drop), has the worker of
// converter.js convert them one at a time, and shows each container's line
// and frames, with the zoom, the colour 0 switch and the saves.
//
// A classic script, not a module: a page opened from disk may not load
// modules. Nothing here fetches anything; the files stay on this computer.
(function () {
  "use strict";

  // The pictures the page draws, in pixels, all containers together: their
  // canvases take four bytes a pixel, 256 MiB. The worker sends frames past
  // that (and frames of more than 2^24 pixels) as files to save, not to draw.
  const drawablePagePixels = 1 << 26;
  const bmpPixelOffset = 1078;
  const bmpPaletteOffset = 54;

  const containersElement = document.getElementById("containers");
  const statusElement = document.getElementById("status");
  const openInput = document.getElementById("open");
  const zoomSelect = document.getElementById("zoom");
  const transparentSwitch = document.getElementById("transparent");

  const page = {
    transparent: transparentSwitch.checked,
    zoom: zoomSelect.value,
    queue: [],     // containers waiting for the worker
    current: null, // the container the worker converts
    worker: null,
    nextId: 1,
    byName: new Map(), // input name ("demo.cvt") -> its container record
    drawnPixels: 0,    // pixels of the pictures drawn on the page
  };

  // ---- the worker ---------------------------------------------------------

  let workerUrl = null;

  // The worker runs brelkWorker's source from a blob: URL, so that a page
  // opened from disk can start it.
  function startWorker() {
    if (workerUrl === null) {
      const source = "(" + brelkWorker.toString() + ")();\n";
      workerUrl = URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
    }
    const worker = new Worker(workerUrl);
    worker.onmessage = (event) => onWorkerMessage(event.data);
    worker.onerror = (event) => {
      event.preventDefault();
      onWorkerFailed(event.message);
    };
    return worker;
  }

  function next() {
    if (page.current !== null || page.queue.length === 0) return;
    const record = page.queue.shift();
    page.current = record;
    setState(record, "converting");
    if (page.worker === null) page.worker = startWorker();
    page.worker.postMessage({
      id: record.id,
      file: record.file,
      baseName: record.baseName,
      drawBudget: drawablePagePixels - page.drawnPixels,
    });
  }

  function onWorkerMessage(message) {
    const record = page.current;
    if (record === null || message.job !== record.id) return;
    if (message.kind === "frame") {
      addFrame(record, message);
      record.progress.textContent = "converting… " + plural(record.frames.length, "frame");
    } else if (message.kind === "done") {
      finish(record, message);
      page.current = null;
      next();
    } else if (message.kind === "failed") {
      onWorkerFailed(message.reason);
    }
  }

  // The worker itself failed (every failure of a container is a line, but
  // the browser may refuse the module or memory). Say so, and start a fresh
  // worker for the containers after it.
  function onWorkerFailed(reason) {
    const record = page.current;
    page.worker.terminate();
    page.worker = null;
    page.current = null;
    if (record !== null) {
      record.progress.textContent = "This browser could not convert the container: " + reason;
      setState(record, "failed");
      announce(record.inputName + ": could not be converted.");
    }
    next();
  }

  // Ends the conversion of `record`, queued or running; the frames made so
  // far stay.
  function stop(record) {
    if (page.current === record) {
      page.worker.terminate();
      page.worker = null;
      page.current = null;
    } else {
      page.queue = page.queue.filter((queued) => queued !== record);
    }
    record.progress.textContent =
      "Stopped before the end: " + plural(record.frames.length, "frame") + " shown.";
    setState(record, "stopped");
    announce(record.inputName + ": stopped.");
    next();
  }

  // ---- containers ---------------------------------------------------------

  function plural(count, word) {
    return count + " " + word + (count === 1 ? "" : "s");
  }

  // NAME as the command takes it from its argument: the file's name up to
  // its first '.'. The container is NAME.cvt, its pictures NAME.bmp,
  // NAME1.bmp, ...
  function baseNameOf(fileName) {
    const dot = fileName.indexOf(".");
    return dot < 0 ? fileName : fileName.slice(0, dot);
  }

  function element(tag, attributes, text) {
    const made = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) made.setAttribute(name, value);
    if (text !== undefined) made.textContent = text;
    return made;
  }

  function setState(record, state) {
    record.section.dataset.state = state;
    record.section.setAttribute("aria-busy", state === "converting" ? "true" : "false");
    record.stopButton.hidden = state !== "converting" && state !== "queued";
  }

  function openFiles(files) {
    for (const file of files) {
      const baseName = baseNameOf(file.name);
      const inputName = baseName + ".cvt";
      const earlier = page.byName.get(inputName);
      if (earlier !== undefined) remove(earlier);
      const record = makeContainer(file, baseName, inputName);
      page.byName.set(inputName, record);
      page.queue.push(record);
    }
    document.getElementById("hint").hidden = page.byName.size > 0;
    next();
  }

  // A container opened again replaces the earlier one of the same name, as
  // the command's pictures replace earlier ones.
  function remove(record) {
    if (page.current === record || page.queue.includes(record)) stop(record);
    for (const frame of record.frames) {
      if (frame.canvas !== null) page.drawnPixels -= frame.width * frame.height;
    }
    record.section.remove();
    page.byName.delete(record.inputName);
    document.getElementById("hint").hidden = page.byName.size > 0;
  }

  function makeContainer(file, baseName, inputName) {
    const id = page.nextId++;
    const section = element("section", {
      class: "container",
      "data-container": inputName,
      "aria-labelledby": "container-" + id,
    });
    const heading = element("h2", { id: "container-" + id }, inputName);
    if (file.name !== inputName) heading.append(element("span", { class: "progress" }, " (" + file.name + ")"));
    const line = element("output", { class: "line" });
    const progress = element("p", { class: "progress" }, "waiting…");
    const actions = element("div", { class: "container-actions" });
    const stopButton = element("button", { type: "button", "data-action": "stop" }, "Stop");
    const closeButton = element("button", { type: "button", "data-action": "close" }, "Close");
    closeButton.append(element("span", { class: "visually-hidden" }, " " + inputName));
    const saveAllButton = element("button", { type: "button", "data-save": "all" },
                                  "Save all pictures (.zip)");
    saveAllButton.hidden = true;
    actions.append(stopButton, saveAllButton, closeButton);
    const frames = element("div", { class: "frames" });
    section.append(heading, line, progress, actions, frames);
    containersElement.append(section);
    const record = {
      id, file, baseName, inputName, section, line, progress, stopButton, saveAllButton,
      framesElement: frames, frames: [],
    };
    stopButton.addEventListener("click", () => stop(record));
    closeButton.addEventListener("click", () => remove(record));
    saveAllButton.addEventListener("click", () => saveAll(record));
    setState(record, "queued");
    return record;
  }

  function finish(record, message) {
    record.line.textContent = message.line;
    record.section.classList.toggle("failed", !message.ok);
    // How long the conversion took in the worker, for measuring.
    if (message.milliseconds !== undefined) {
      record.section.dataset.milliseconds = String(message.milliseconds);
    }
    record.progress.textContent = plural(record.frames.length, "frame") + ".";
    record.saveAllButton.hidden = record.frames.length === 0;
    setState(record, "done");
    announce(message.line + " " + plural(record.frames.length, "frame") + ".");
  }

  function announce(text) {
    statusElement.textContent = text;
  }

  // ---- frames -------------------------------------------------------------

  function addFrame(record, message) {
    const frame = {
      number: message.number,
      name: message.name,
      width: message.width,
      height: message.height,
      complete: message.complete,
      bytes: message.bmp === null ? null : new Uint8Array(message.bmp),  // the picture file
      blob: message.blob,  // the picture file of a frame too large to draw
      canvas: null,
    };
    const figure = element("figure", { class: "frame" + (frame.complete ? "" : " partial") });
    const view = element("div", { class: "view" });
    const caption = element("figcaption");
    caption.append(element("span", { class: "name" }, frame.name), " " + frame.width + " × " +
                   frame.height + " pixels");
    if (!frame.complete) {
      caption.append(element("br"), element("span", { class: "partial-note" },
        "Partial: drawing stopped at a bad page block ID."));
    }
    const drawable = frame.bytes !== null;
    if (drawable) {
      page.drawnPixels += frame.width * frame.height;
      const description = frame.name + ", frame " + frame.number + " of " + record.inputName +
        ", " + frame.width + " by " + frame.height + " pixels" + (frame.complete ? "" : ", partial");
      frame.canvas = element("canvas", {
        "data-frame": String(frame.number),
        width: String(frame.width),
        height: String(frame.height),
        role: "img",
        "aria-label": description,
      });
      view.append(frame.canvas);
    } else {
      view.append(element("p", { class: "progress" }, frame.width * frame.height > 1 << 24
        ? "Too large to show in the page; save the BMP to see it."
        : "Not drawn: the page shows as many pixels as it can hold. Close a container, or " +
          "save the BMP to see it."));
    }
    const actions = element("div", { class: "frame-actions" });
    const saveBmp = element("button", { type: "button", "data-save": "bmp" }, "Save BMP");
    saveBmp.append(element("span", { class: "visually-hidden" }, " of " + frame.name));
    saveBmp.addEventListener("click", () => download(bmpOf(frame), frame.name));
    actions.append(saveBmp);
    if (drawable) {
      const savePng = element("button", { type: "button", "data-save": "png" }, "Save PNG");
      savePng.append(element("span", { class: "visually-hidden" }, " of " + frame.name));
      savePng.addEventListener("click", () => savePngOf(frame));
      actions.append(savePng);
    }
    figure.append(view, caption, actions);
    record.framesElement.append(figure);
    record.frames.push(frame);
    if (frame.canvas !== null) {
      draw(frame);
      zoom(frame);
    }
  }

  // The frame's colours as canvas pixels (red, green, blue, alpha in memory
  // order), colour 0 transparent or not.
  function colourTable(bytes, zeroTransparent) {
    const table = new Uint32Array(256);
    for (let index = 0; index < 256; ++index) {
      const at = bmpPaletteOffset + index * 4;  // blue, green, red, 0
      const alpha = zeroTransparent && index === 0 ? 0 : 255;
      table[index] = ((alpha << 24) | (bytes[at] << 16) | (bytes[at + 1] << 8) | bytes[at + 2]) >>> 0;
    }
    return table;
  }

  // The picture at 1:1, top row first (the BMP stores its rows bottom first).
  function imageOf(frame, zeroTransparent) {
    const { width, height, bytes } = frame;
    const image = new ImageData(width, height);
    const pixels = new Uint32Array(image.data.buffer);
    const table = colourTable(bytes, zeroTransparent);
    for (let row = 0; row < height; ++row) {
      const from = bmpPixelOffset + (height - 1 - row) * width;
      const to = row * width;
      for (let column = 0; column < width; ++column) {
        pixels[to + column] = table[bytes[from + column]];
      }
    }
    return image;
  }

  function draw(frame) {
    if (frame.width === 0 || frame.height === 0) return;
    frame.canvas.getContext("2d").putImageData(imageOf(frame, page.transparent), 0, 0);
  }

  // Fit: the largest whole zoom, 1x to 16x, at which the picture fits the
  // page's width and half the window's height (so that several show at once).
  function zoomOf(frame) {
    if (page.zoom !== "fit") return Number(page.zoom);
    if (frame.width === 0 || frame.height === 0) return 1;
    const width = containersElement.clientWidth - 32;
    const height = window.innerHeight * 0.5;
    const fit = Math.floor(Math.min(width / frame.width, height / frame.height));
    return Math.max(1, Math.min(16, fit));
  }

  function zoom(frame) {
    const factor = zoomOf(frame);
    frame.canvas.style.width = frame.width * factor + "px";
    frame.canvas.style.height = frame.height * factor + "px";
  }

  function eachDrawnFrame(action) {
    for (const record of page.byName.values()) {
      for (const frame of record.frames) if (frame.canvas !== null) action(frame);
    }
  }

  // ---- saving -------------------------------------------------------------

  // The picture file, as the command writes it.
  function bmpOf(frame) {
    return frame.blob !== null ? frame.blob : new Blob([frame.bytes], { type: "image/bmp" });
  }

  function download(blob, name) {
    const url = URL.createObjectURL(blob);
    const link = element("a", { href: url, download: name });
    link.hidden = true;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  // A PNG of the picture whose colour 0 is transparent, whatever the switch.
  function savePngOf(frame) {
    const canvas = element("canvas", { width: String(frame.width), height: String(frame.height) });
    if (frame.width > 0 && frame.height > 0) {
      canvas.getContext("2d").putImageData(imageOf(frame, true), 0, 0);
    }
    canvas.toBlob((blob) => {
      if (blob !== null) download(blob, frame.name.replace(/\.bmp$/, ".png"));
    }, "image/png");
  }

  const crcTable = (() => {
    const table = new Uint32Array(256);
    for (let n = 0; n < 256; ++n) {
      let c = n;
      for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      table[n] = c >>> 0;
    }
    return table;
  })();

  function crc32(bytes) {
    let crc = 0xffffffff;
    for (let i = 0; i < bytes.length; ++i) crc = crcTable[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
    return (crc ^ 0xffffffff) >>> 0;
  }

  // A zip of the container's pictures, stored (BMPs as the command writes
  // them), dated 1980-01-01 so that the same container gives the same zip.
  async function zipOf(frames) {
    const parts = [];
    const directory = [];
    let offset = 0;
    const encoder = new TextEncoder();
    for (const frame of frames) {
      const name = encoder.encode(frame.name);
      const bmp = bmpOf(frame);
      const crc = crc32(frame.bytes !== null ? frame.bytes : new Uint8Array(await bmp.arrayBuffer()));
      const size = bmp.size;
      const local = new DataView(new ArrayBuffer(30));
      local.setUint32(0, 0x04034b50, true);
      local.setUint16(4, 10, true);      // version needed: 1.0
      local.setUint16(8, 0, true);       // stored
      local.setUint16(12, 0x21, true);   // 1980-01-01
      local.setUint32(14, crc, true);
      local.setUint32(18, size, true);
      local.setUint32(22, size, true);
      local.setUint16(26, name.length, true);
      parts.push(local, name, bmp);
      const entry = new DataView(new ArrayBuffer(46));
      entry.setUint32(0, 0x02014b50, true);
      entry.setUint16(4, 10, true);
      entry.setUint16(6, 10, true);
      entry.setUint16(14, 0x21, true);
      entry.setUint32(16, crc, true);
      entry.setUint32(20, size, true);
      entry.setUint32(24, size, true);
      entry.setUint16(28, name.length, true);
      entry.setUint32(42, offset, true);
      directory.push(entry, name);
      offset += 30 + name.length + size;
    }
    const directorySize = directory.reduce((sum, part) => sum + part.byteLength, 0);
    const end = new DataView(new ArrayBuffer(22));
    end.setUint32(0, 0x06054b50, true);
    end.setUint16(8, frames.length, true);
    end.setUint16(10, frames.length, true);
    end.setUint32(12, directorySize, true);
    end.setUint32(16, offset, true);
    return new Blob([...parts, ...directory, end], { type: "application/zip" });
  }

  async function saveAll(record) {
    record.saveAllButton.disabled = true;
    try {
      download(await zipOf(record.frames), record.baseName + ".zip");
    } finally {
      record.saveAllButton.disabled = false;
    }
  }

  // ---- controls -----------------------------------------------------------

  openInput.addEventListener("change", () => {
    openFiles(Array.from(openInput.files));
    openInput.value = "";
  });

  zoomSelect.addEventListener("change", () => {
    page.zoom = zoomSelect.value;
    eachDrawnFrame(zoom);
  });

  window.addEventListener("resize", () => {
    if (page.zoom === "fit") eachDrawnFrame(zoom);
  });

  function applyTransparency() {
    page.transparent = transparentSwitch.checked;
    containersElement.classList.toggle("transparent-zero", page.transparent);
    eachDrawnFrame(draw);
  }
  transparentSwitch.addEventListener("change", applyTransparency);
  applyTransparency();

  // Files dropped anywhere on the page.
  let dragDepth = 0;
  const carriesFiles = (event) => Array.from(event.dataTransfer.types).includes("Files");
  document.addEventListener("dragenter", (event) => {
    if (!carriesFiles(event)) return;
    ++dragDepth;
    document.body.classList.add("dropping");
  });
  document.addEventListener("dragleave", () => {
    dragDepth = Math.max(0, dragDepth - 1);
    if (dragDepth === 0) document.body.classList.remove("dropping");
  });
  document.addEventListener("dragover", (event) => {
    if (carriesFiles(event)) event.preventDefault();
  });
  document.addEventListener("drop", (event) => {
    event.preventDefault();
    dragDepth = 0;
    document.body.classList.remove("dropping");
    if (event.dataTransfer.files.length > 0) openFiles(Array.from(event.dataTransfer.files));
  });
})();

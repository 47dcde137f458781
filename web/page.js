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
  // The most pixels a frame may have to be drawn (its canvas's share).
  const drawableFramePixels = 1 << 24;
  // The worker's memory never shrinks: after a container whose bytes and
  // largest picture together passed this, the worker is ended, and the next
  // container starts a fresh one.
  const keptWorkerBytes = 64 << 20;
  // The longest the page works at a time on drawing, a saved zip's checksums
  // and the like before it lets the browser answer the person, in
  // milliseconds.
  const sliceMilliseconds = 12;
  // Picture workers that make the frames' drawable images side by side (one
  // processor is left to the page and one to the conversion), at most eight,
  // and how many frames each is given at a time.
  const pictureWorkerCount = Math.max(1, Math.min(8, (navigator.hardwareConcurrency || 3) - 2));
  const picturesPerWorker = 2;
  // About how tall a frame's caption and saves are, in CSS pixels: with its
  // picture's height, the size a frame off screen counts as until it is
  // first laid out (content-visibility in style.css).
  const captionHeight = 80;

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
    drawnPixels: 0,    // pixels of the pictures drawn (or being drawn) on the page
    rowWidth: null,    // the width of a row of frames, as the browser last laid it out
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
    // A channel to each picture worker: the worker hands every frame it
    // sends to be drawn straight to one of them, and the page gets the
    // frame's drawable image from it.
    const ports = pictureWorkers().map(({ worker: pictureWorker }) => {
      const channel = new MessageChannel();
      pictureWorker.postMessage({ port: channel.port1 }, [channel.port1]);
      return channel.port2;
    });
    worker.postMessage({ pictures: ports }, ports);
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
      transparent: page.transparent,
    });
  }

  function onWorkerMessage(message) {
    const record = page.current;
    if (record === null || message.job !== record.id) return;
    if (message.kind === "frame") {
      addFrame(record, message);
    } else if (message.kind === "done") {
      forgetEarlyPictures(record);
      finish(record, message);
      page.current = null;
      const largest = record.frames.reduce((most, frame) => Math.max(most, frame.width * frame.height), 0);
      if (record.file.size + largest > keptWorkerBytes) {
        page.worker.terminate();
        page.worker = null;
      }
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
      redrawFramesOf(record);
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
      redrawFramesOf(record);
    } else {
      page.queue = page.queue.filter((queued) => queued !== record);
    }
    showComingFigures(record);
    record.progress.textContent =
      "Stopped before the end: " + plural(record.frames.length, "frame") + " kept.";
    record.saveAllButton.hidden = record.frames.length === 0;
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

  // Where focus goes when `record`'s section goes away: the next
  // container's heading, else the one before, else the file picker.
  function focusAfterClosing(record) {
    const sections = Array.from(containersElement.querySelectorAll("section.container"));
    const at = sections.indexOf(record.section);
    const neighbour = sections[at + 1] || sections[at - 1];
    if (neighbour !== undefined) neighbour.querySelector("h2").focus();
    else openInput.focus();
  }

  function openFiles(files) {
    for (const file of files) {
      const baseName = baseNameOf(file.name);
      const inputName = baseName + ".cvt";
      const earlier = page.byName.get(inputName);
      if (earlier !== undefined) remove(earlier);
      // The bytes as they were when picked: a file changed or deleted
      // since then reads short, which the converter reports as the command
      // does a file it cannot open.
      const record = makeContainer(file.slice(0, file.size), baseName, inputName, file.name);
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
      if (frame.drawn) page.drawnPixels -= frame.width * frame.height;
      frame.removed = true;
    }
    record.section.remove();
    page.byName.delete(record.inputName);
    document.getElementById("hint").hidden = page.byName.size > 0;
    drawWaitingFrames();
  }

  // A container's section, empty: its heading, line, progress, actions and
  // (hidden until it has frames) saves and skip link.
  function sectionOf(id, inputName, fileName) {
    const section = element("section", {
      class: "container",
      "data-container": inputName,
      "aria-labelledby": "container-" + id,
    });
    const heading = element("h2", { id: "container-" + id, tabindex: "-1" }, inputName);
    if (fileName !== inputName) heading.append(element("span", { class: "progress" }, " (" + fileName + ")"));
    // The command's line, and beside it what it means in plain words.
    const result = element("div", { class: "result" });
    const line = element("code", { class: "line" });
    const meaning = element("p", { class: "meaning" });
    result.append(line, meaning);
    const progress = element("p", { class: "progress" }, "waiting…");
    const actions = element("div", { class: "container-actions" });
    const hiddenName = (text) => element("span", { class: "visually-hidden" }, text);
    const stopButton = element("button", { type: "button", "data-action": "stop" }, "Stop");
    stopButton.append(hiddenName(" converting " + inputName));
    const closeButton = element("button", { type: "button", "data-action": "close" }, "Close");
    closeButton.append(hiddenName(" " + inputName));
    const saveAllButton = element("button", { type: "button", "data-save": "all" },
                                  "Save all pictures (.zip)");
    saveAllButton.append(hiddenName(" of " + inputName));
    saveAllButton.hidden = true;
    // A way past the frames for the keyboard: to the end of the section.
    const skipLink = element("a", { class: "skip-link", href: "#end-" + id, "data-action": "skip" },
                             "Skip past the frames of " + inputName);
    skipLink.hidden = true;
    actions.append(stopButton, saveAllButton, closeButton, skipLink);
    const frames = element("div", { class: "frames" });
    const end = element("p", { id: "end-" + id, class: "visually-hidden", tabindex: "-1" },
                        "End of the frames of " + inputName);
    section.append(heading, result, progress, actions, frames, end);
    return { section, line, meaning, progress, stopButton, closeButton, saveAllButton, skipLink, frames, end };
  }

  function makeContainer(file, baseName, inputName, fileName) {
    const id = page.nextId++;
    const { section, line, meaning, progress, stopButton, closeButton, saveAllButton, skipLink, frames, end } =
      sectionOf(id, inputName, fileName);
    containersElement.append(section);
    const record = {
      id, file, baseName, inputName, section, line, meaning, progress, stopButton, saveAllButton,
      skipLink, framesElement: frames, frames: [],
      comingFigures: [],  // figures made since the last animation frame, not yet on the page
    };
    stopButton.addEventListener("click", () => {
      stop(record);
      closeButton.focus();
    });
    closeButton.addEventListener("click", () => {
      focusAfterClosing(record);
      remove(record);
    });
    skipLink.addEventListener("click", (event) => {
      event.preventDefault();
      end.focus();
    });
    saveAllButton.addEventListener("click", () => saveAll(record));
    setState(record, "queued");
    return record;
  }

  // The container is done once its frames are drawn.
  function finish(record, message) {
    later(() => finishNow(record, message));
  }

  function finishNow(record, message) {
    if (!page.byName.has(record.inputName) || page.byName.get(record.inputName) !== record) return;
    showComingFigures(record);
    record.line.textContent = message.line;
    record.meaning.textContent = meaningOf(message, record.frames.length);
    record.section.classList.toggle("failed", !message.ok);
    // How long the conversion took in the worker, for measuring.
    if (message.milliseconds !== undefined) {
      record.section.dataset.milliseconds = String(message.milliseconds);
    }
    record.progress.textContent = plural(record.frames.length, "frame") + ".";
    record.saveAllButton.hidden = record.frames.length === 0;
    setState(record, "done");
    announce(message.line + " " + record.meaning.textContent);
  }

  // The line in plain words: what went wrong, for this container, and what
  // was kept.
  function meaningOf(message, count) {
    const kept = count === 0 ? "No picture was made." : count === 1 ? "The 1 picture before it was kept."
      : "The " + count + " pictures before it were kept.";
    const frame = "Frame " + message.frame;
    switch (message.ok ? "OK" : message.status) {
      case "OK":
        return count === 0 ? "Converted: the container holds no frame."
          : "Converted: " + plural(count, "picture") + ", one for each frame.";
      case "TABLE_NOT_FOUND":
        return "No address table was found: this file is not a .cvt container, or it is damaged " +
          "where its table should be. No picture was made.";
      case "ID_ERROR":
        return frame + " uses a page block that is neither raw nor packed: its picture holds " +
          "only the pieces drawn before that block (marked partial), and the frames after it " +
          "were not read. " + plural(count, "picture") + " kept.";
      case "CANVAS_TOO_LARGE":
        return frame + " asks for a canvas larger than 2^28 pixels; it and the frames after it " +
          "were not converted. " + kept;
      case "DRAWING_TOO_LARGE":
        return frame + " asks for far more drawing than its canvas needs; it and the frames " +
          "after it were not converted. " + kept;
      case "OUTPUT_TOO_LARGE":
        return frame + " would take the pictures past 1 GiB, the most one container may make; " +
          "it and the frames after it were not converted. " + kept;
      case "FILE_TOO_LARGE":
        return "The file is larger than 2 GiB − 1 byte, the most a container can be; it was not read.";
      case "OUT_OF_MEMORY":
        return "This browser could not give the converter the memory it needed. " + kept;
      case "FILE_OPEN_ERROR":
        return "The file could not be read: it was moved, deleted or changed after it was " +
          "chosen. Open it again.";
      default:
        return "";
    }
  }

  function announce(text) {
    statusElement.textContent = text;
  }

  // ---- frames -------------------------------------------------------------

  // Work on the main thread in slices: each job runs, then the next, until
  // sliceMilliseconds have passed; the rest goes on in a later task, so that
  // the page answers between them.
  const slices = { jobs: [], scheduled: false };
  const sliceChannel = new MessageChannel();
  sliceChannel.port1.onmessage = () => {
    slices.scheduled = false;
    const started = performance.now();
    while (slices.jobs.length > 0 && performance.now() - started < sliceMilliseconds) {
      slices.jobs.shift()();
    }
    if (slices.jobs.length > 0) scheduleSlice();
    else updateBusy();
  };
  function scheduleSlice() {
    if (slices.scheduled) return;
    slices.scheduled = true;
    setBusy(true);
    sliceChannel.port2.postMessage(null);
  }
  // The containers are busy (aria-busy) while drawing or laying out waits.
  // Written only when it changes: every write, even of the value it has, is
  // a change that observers of the page (a screen reader among them) are
  // told of, and drawing would write it once or twice for every frame.
  function setBusy(busy) {
    const value = busy ? "true" : "false";
    if (containersElement.getAttribute("aria-busy") !== value) {
      containersElement.setAttribute("aria-busy", value);
    }
  }
  function updateBusy() {
    setBusy(slices.jobs.length > 0 || slices.scheduled || pictures.drawing.size > 0 || layOutWaits);
  }
  function later(job) {
    slices.jobs.push(job);
    scheduleSlice();
  }
  // Lets the browser answer before the caller goes on.
  const yieldToPage = () => new Promise((resolve) => setTimeout(resolve, 0));

  // Every frame's figure is a copy of this one, filled in: copying a whole
  // tree costs the page's thread a fraction of making it element by element.
  // The caption is the picture's name, its size (a text) and its zoom; the
  // saves name the frame to a screen reader (" of NAME.bmp").
  const framePattern = (() => {
    const figure = element("figure", { class: "frame" });
    const caption = element("figcaption");
    caption.append(element("span", { class: "name" }), "", element("span", { class: "zoom-note" }));
    const save = (kind, text) => {
      const button = element("button", { type: "button", "data-save": kind }, text);
      button.append(element("span", { class: "visually-hidden" }));
      return button;
    };
    const actions = element("div", { class: "frame-actions" });
    actions.append(save("bmp", "Save BMP"), save("png", "Save PNG"));
    figure.append(element("div", { class: "view" }), caption, actions);
    return { figure, canvas: element("canvas", { role: "img" }) };
  })();

  // The frame each figure on the page shows, for the saves' one listener.
  const frameOfFigure = new WeakMap();

  // The figure of a frame (its number, name, width, height, complete), its
  // caption and saves filled in; its picture box still empty.
  function figureOf(frame) {
    const figure = framePattern.figure.cloneNode(true);
    figure.dataset.frame = String(frame.number);
    const [, caption, actions] = figure.children;
    const name = caption.children[0];
    name.textContent = frame.name;
    name.nextSibling.data = " " + frame.width + " × " + frame.height + " pixels";
    if (!frame.complete) {
      figure.classList.add("partial");
      caption.append(element("br"), element("span", { class: "partial-note" },
        "Partial: drawing stopped at a bad page block ID."));
    }
    for (const save of actions.children) save.lastChild.textContent = " of " + frame.name;
    return figure;
  }

  function addFrame(record, message) {
    const frame = {
      number: message.number,
      name: message.name,
      width: message.width,
      height: message.height,
      complete: message.complete,
      // The picture file: with the frame, with its picture from a picture
      // worker (whenBytes), or as a Blob for a frame not drawn when it came.
      bytes: message.bmp === null ? null : new Uint8Array(message.bmp),
      whenBytes: null,
      blob: message.blob,
      canvas: null,
      queued: false,      // it waits for a picture worker
      coming: null,       // the id of the picture the conversion worker asked for
      transparent: null,  // as the switch was for the picture on its canvas
      drawn: false,    // its pixels count in page.drawnPixels
      removed: false,  // its container was closed
    };
    const pixels = frame.width * frame.height;
    const figure = figureOf(frame);
    const [view, caption, actions] = figure.children;
    frame.zoomNote = caption.children[1];
    const savePng = actions.children[1];
    if (pixels === 0) {
      figure.classList.add("empty");
      savePng.remove();
      view.append(element("p", { class: "progress" }, "Empty: this frame has no pixels (" +
        frame.width + " × " + frame.height + "); its BMP holds only the headers and the colours."));
    } else if (pixels > drawableFramePixels) {
      savePng.remove();
      view.append(element("p", { class: "progress" },
        "Too large to show in the page; save the BMP to see it."));
    } else {
      frame.canvas = framePattern.canvas.cloneNode(false);
      frame.canvas.dataset.frame = String(frame.number);
      frame.canvas.width = frame.width;
      frame.canvas.height = frame.height;
      frame.canvas.setAttribute("aria-label", frame.name + ", frame " + frame.number + " of " +
        record.inputName + ", " + frame.width + " by " + frame.height + " pixels" +
        (frame.complete ? "" : ", partial"));
      frame.view = view;
      frame.figure = figure;
      if (frame.bytes !== null || message.coming) {
        if (message.coming) {
          frame.whenBytes = new Promise((resolve) => {
            frame.bytesCame = resolve;
          });
        }
        page.drawnPixels += pixels;
        frame.drawn = true;
        frame.needsZoom = true;
        view.append(frame.canvas);
        // The worker has handed it to a picture worker already.
        expectPicture(frame, record.id + ":" + frame.number, message.transparent);
      } else {
        frame.waitNote = element("p", { class: "progress" }, "Not drawn yet: the page holds " +
          "pictures of 2^26 pixels at most, all containers together. It is drawn here when " +
          "you close a container that makes room; Save BMP and Save PNG work now.");
        view.append(frame.waitNote);
      }
    }
    frameOfFigure.set(figure, frame);
    record.frames.push(frame);
    // Put on the page with the others that came before the next animation
    // frame: the page is changed, and laid out, once for all of them.
    record.comingFigures.push(figure);
    scheduleLayOut();
  }

  // Puts the figures of `record` that came since the last animation frame
  // on the page.
  function showComingFigures(record) {
    if (record.comingFigures.length === 0) return;
    record.framesElement.append(...record.comingFigures);
    record.comingFigures = [];
    record.skipLink.hidden = false;
    if (record.section.dataset.state === "converting") {
      record.progress.textContent = "converting… " + plural(record.frames.length, "frame");
    }
  }

  // Frames that waited for room, drawn in the order they came while the
  // page's share allows.
  function drawWaitingFrames() {
    for (const record of page.byName.values()) {
      for (const frame of record.frames) {
        const pixels = frame.width * frame.height;
        if (frame.canvas === null || frame.drawn || page.drawnPixels + pixels > drawablePagePixels) continue;
        page.drawnPixels += pixels;
        frame.drawn = true;
        frame.blob.arrayBuffer().then((buffer) => {
          if (frame.removed) return;
          frame.bytes = new Uint8Array(buffer);
          frame.needsZoom = true;
          frame.waitNote.replaceWith(frame.canvas);
          later(() => draw(frame));
          scheduleLayOut();
        });
      }
    }
  }

  // The picture at 1:1 (canvasPixelsOf, picture.js).
  function imageOf(frame, zeroTransparent) {
    const pixels = canvasPixelsOf(frame.bytes, frame.width, frame.height, zeroTransparent);
    return new ImageData(new Uint8ClampedArray(pixels.buffer), frame.width, frame.height);
  }

  // ---- drawing ------------------------------------------------------------

  // The picture workers (pictureWorker, picture.js) turn a frame's picture
  // file into an ImageBitmap; its canvas takes it as it is ("bitmaprenderer"),
  // so the page's thread copies no pixel. Frames wait in `queue` while every
  // worker has its share.
  // The conversion worker hands the frames it converts to them itself (ids
  // "JOB:NUMBER"); the page hands them the frames it draws again (ids "pN").
  const pictures = {
    workers: [],         // { worker, jobs: the frames the page gave it }
    queue: [],           // frames waiting for a worker
    drawing: new Map(),  // picture id -> { frame, transparent, worker record or null }
    early: new Map(),    // picture id -> a picture that came before its frame
    nextId: 1,
  };

  function pictureWorkers() {
    if (pictures.workers.length === 0) {
      const source = canvasPixelsOf.toString() + "\n(" + pictureWorker.toString() + ")();\n";
      const url = URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
      for (let n = 0; n < pictureWorkerCount; ++n) {
        const record = { worker: new Worker(url), jobs: 0 };
        record.worker.onmessage = (event) => onPicture(record, event.data);
        pictures.workers.push(record);
      }
    }
    return pictures.workers;
  }

  // A frame whose picture a picture worker makes for the conversion worker.
  function expectPicture(frame, id, transparent) {
    frame.coming = id;
    pictures.drawing.set(id, { frame, transparent, record: null });
    setBusy(true);
    const early = pictures.early.get(id);
    if (early !== undefined) {
      pictures.early.delete(id);
      onPicture(null, early);
    }
  }

  // Pictures of a conversion that never got their frame (it stopped).
  function forgetEarlyPictures(record) {
    for (const [id, early] of pictures.early) {
      if (id.startsWith(record.id + ":")) {
        pictures.early.delete(id);
        if (early.bitmap !== null) early.bitmap.close();
      }
    }
  }

  // The frames of a conversion that was ended before their pictures came
  // are drawn by the page itself.
  function redrawFramesOf(record) {
    for (const frame of record.frames) {
      // A frame whose picture file is still to come from its picture worker
      // waits for it there.
      if (frame.coming !== null && frame.bytes !== null && pictures.drawing.delete(frame.coming)) {
        frame.coming = null;
        draw(frame);
      }
    }
    forgetEarlyPictures(record);
  }

  // Draws the frame as the switch is now: its picture is made in a picture
  // worker, and shown when it comes back.
  function draw(frame) {
    // A frame whose picture file has not come yet is drawn as the switch
    // says once it comes (onPicture).
    if (frame.removed || frame.queued || frame.bytes === null) return;
    frame.queued = true;
    pictures.queue.push(frame);
    setBusy(true);
    sendPictures();
  }

  function sendPictures() {
    while (pictures.queue.length > 0) {
      const record = pictureWorkers().reduce((least, each) => (each.jobs < least.jobs ? each : least));
      if (record.jobs >= picturesPerWorker) return;
      const frame = pictures.queue.shift();
      frame.queued = false;
      if (frame.removed) continue;
      const id = "p" + pictures.nextId++;
      pictures.drawing.set(id, { frame, transparent: page.transparent, record });
      ++record.jobs;
      // A copy of the picture file goes to the worker (the page keeps its
      // own for saving), moved rather than cloned: cloning costs the page
      // far more than copying.
      const bmp = frame.bytes.slice();
      record.worker.postMessage({ id, bmp, width: frame.width, height: frame.height,
                                  transparent: page.transparent }, [bmp.buffer]);
    }
  }

  function onPicture(record, answer) {
    if (record !== null && answer.id.startsWith("p")) --record.jobs;
    const job = pictures.drawing.get(answer.id);
    if (job === undefined) {
      // A picture the conversion worker asked for, before its frame came;
      // any other is of a frame gone or drawn otherwise.
      if (page.current !== null && answer.id.startsWith(page.current.id + ":")) {
        pictures.early.set(answer.id, answer);
      } else if (answer.bitmap !== null) {
        answer.bitmap.close();
      }
      return;
    }
    pictures.drawing.delete(answer.id);
    const { frame, transparent } = job;
    if (job.record === null) frame.coming = null;
    if (answer.bmp !== null && frame.bytes === null) {
      frame.bytes = answer.bmp;  // a Uint8Array, moved here: kept, not copied
      frame.bytesCame(frame.bytes);
    }
    if (answer.bitmap === null) {
      frame.canvas.replaceWith(element("p", { class: "progress" },
        "This browser could not draw the picture; Save BMP and Save PNG still work."));
    } else if (frame.removed) {
      answer.bitmap.close();
    } else {
      frame.canvas.getContext("bitmaprenderer").transferFromImageBitmap(answer.bitmap);
      frame.transparent = transparent;
      // The switch changed while it was made.
      if (transparent !== page.transparent) draw(frame);
    }
    sendPictures();
    updateBusy();
  }

  // Fit: the largest whole zoom, 1x to 16x, at which the picture fits the
  // page's width and half the window's height (so that several show at
  // once). Each frame's zoom is shown beside its size.
  function zoomOf(frame) {
    if (page.zoom !== "fit") return Number(page.zoom);
    const boxWidth = rowWidth();
    const height = window.innerHeight * 0.5;
    const fit = Math.floor(Math.min(boxWidth / frame.width, height / frame.height));
    return Math.max(1, Math.min(16, fit));
  }

  // The width of a row of frames (the containers' content box): read once,
  // then told by the browser after each layout that changes it (a window
  // resized, the page's scroll bar coming).
  function rowWidth() {
    if (page.rowWidth === null) {
      const style = getComputedStyle(containersElement);
      page.rowWidth = containersElement.clientWidth - parseFloat(style.paddingLeft) -
        parseFloat(style.paddingRight);
    }
    return page.rowWidth;
  }
  new ResizeObserver((entries) => {
    const width = entries[entries.length - 1].contentRect.width;
    if (width === page.rowWidth) return;
    page.rowWidth = width;
    zoomAll();
  }).observe(containersElement);

  // Frames are laid out once an animation frame, just before the browser
  // draws the page: however many came since, the page is laid out once.
  let layOutWaits = false;
  function scheduleLayOut() {
    if (layOutWaits) return;
    layOutWaits = true;
    setBusy(true);
    requestAnimationFrame(() => {
      layOutWaits = false;
      layOut();
      updateBusy();
    });
  }

  // Sets the zoom of every frame that needs it, and makes each picture box
  // that scrolls a stop for the keyboard (and no other). A box scrolls
  // exactly when its picture is wider than the row: a frame is as wide as
  // the widest of its picture, caption and saves, at most the row, and its
  // box grows as tall as the picture. Worked out rather than measured, so
  // that the page is laid out once (the layout it does to draw anyway), not
  // once a frame.
  function layOut() {
    for (const record of page.byName.values()) showComingFigures(record);
    eachDrawnFrame((frame) => {
      if (!frame.needsZoom || frame.removed) return;
      frame.needsZoom = false;
      const factor = zoomOf(frame);
      const width = frame.width * factor;
      frame.canvas.style.width = width + "px";
      frame.canvas.style.height = frame.height * factor + "px";
      // The frame is at least as wide as its picture box (so that the box
      // scrolls exactly when worked out below, on screen or off it), and off
      // screen counts as tall as it last was, or about as tall as it will be.
      const row = rowWidth();
      const boxWidth = Math.min(width, row) + "px";
      frame.figure.style.minWidth = boxWidth;
      frame.figure.style.containIntrinsicSize = boxWidth + " auto " + (frame.height * factor + captionHeight) + "px";
      frame.zoomNote.textContent = ", shown at " + factor + "×";
      if (width > Math.floor(row)) {
        frame.view.setAttribute("tabindex", "0");
        frame.view.setAttribute("role", "group");
        frame.view.setAttribute("aria-label", "Scroll to see all of " + frame.name);
      } else {
        frame.view.removeAttribute("tabindex");
        frame.view.removeAttribute("role");
        frame.view.removeAttribute("aria-label");
      }
    });
  }

  function zoomAll() {
    eachDrawnFrame((frame) => {
      frame.needsZoom = true;
    });
    scheduleLayOut();
  }

  function eachDrawnFrame(action) {
    for (const record of page.byName.values()) {
      for (const frame of record.frames) if (frame.canvas !== null && frame.drawn) action(frame);
    }
  }

  // ---- saving -------------------------------------------------------------

  // The picture file, as the command writes it.
  async function bmpOf(frame) {
    if (frame.bytes === null && frame.blob === null) await frame.whenBytes;
    return frame.bytes !== null ? new Blob([frame.bytes], { type: "image/bmp" }) : frame.blob;
  }

  async function bytesOf(frame) {
    if (frame.bytes === null && frame.blob === null) await frame.whenBytes;
    return frame.bytes !== null ? frame.bytes : new Uint8Array(await frame.blob.arrayBuffer());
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
  async function savePngOf(frame) {
    const picture = { width: frame.width, height: frame.height, bytes: await bytesOf(frame) };
    const canvas = element("canvas", { width: String(frame.width), height: String(frame.height) });
    canvas.getContext("2d").putImageData(imageOf(picture, true), 0, 0);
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

  // The zip's checksum of `bytes`, a part at a time, letting the page
  // answer whenever it has worked a slice's time.
  async function crc32(bytes, pace) {
    const part = 1 << 20;
    let crc = 0xffffffff;
    for (let start = 0; start < bytes.length; start += part) {
      await pace();
      const end = Math.min(bytes.length, start + part);
      for (let i = start; i < end; ++i) crc = crcTable[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
    }
    return (crc ^ 0xffffffff) >>> 0;
  }

  // A pace for long work on the main thread: awaiting it lets the page
  // answer once sliceMilliseconds have passed since it last did.
  function pacer() {
    let since = performance.now();
    return async () => {
      if (performance.now() - since < sliceMilliseconds) return;
      await yieldToPage();
      since = performance.now();
    };
  }

  // A zip of the container's pictures, stored (BMPs as the command writes
  // them), dated 1980-01-01 so that the same container gives the same zip.
  // General purpose flag bit 11: the names are UTF-8.
  const utf8Names = 0x0800;

  async function zipOf(frames) {
    const parts = [];
    const directory = [];
    let offset = 0;
    const encoder = new TextEncoder();
    const pace = pacer();
    for (const frame of frames) {
      const name = encoder.encode(frame.name);
      const bmp = await bmpOf(frame);
      const crc = await crc32(await bytesOf(frame), pace);
      const size = bmp.size;
      const local = new DataView(new ArrayBuffer(30));
      local.setUint32(0, 0x04034b50, true);
      local.setUint16(4, 10, true);      // version needed: 1.0
      local.setUint16(6, utf8Names, true);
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
      entry.setUint16(8, utf8Names, true);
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

  // The saves of every frame, by one listener for the page.
  containersElement.addEventListener("click", (event) => {
    const button = event.target.closest("figure [data-save]");
    const frame = button === null ? undefined : frameOfFigure.get(button.closest("figure"));
    if (frame === undefined) return;
    if (button.dataset.save === "bmp") bmpOf(frame).then((bmp) => download(bmp, frame.name));
    else savePngOf(frame);
  });

  openInput.addEventListener("change", () => {
    openFiles(Array.from(openInput.files));
    openInput.value = "";
  });

  zoomSelect.addEventListener("change", () => {
    page.zoom = zoomSelect.value;
    zoomAll();
  });

  window.addEventListener("resize", () => {
    if (page.zoom === "fit") zoomAll();
  });

  // Each frame is drawn again in a slice of its own, unless it already is
  // as the switch says.
  function applyTransparency() {
    page.transparent = transparentSwitch.checked;
    containersElement.classList.toggle("transparent-zero", page.transparent);
    eachDrawnFrame((frame) => later(() => {
      if (frame.transparent !== page.transparent) draw(frame);
    }));
  }
  transparentSwitch.addEventListener("change", applyTransparency);
  applyTransparency();

  // The workers start with the page, so that the first container does not
  // wait for them (compiling the converter takes a tenth of a second).
  page.worker = startWorker();

  // The fonts of a container's section and of its frames (their families,
  // weights and sizes), looked up once the page is drawn: the browser
  // finds each font, and how to draw it at each size, the first time it is
  // laid out and painted, which on Linux asks the system and takes tens of
  // milliseconds of the page's thread for the first container. A copy of
  // a section with one frame is laid out and painted once, unseen, not in
  // the accessibility tree and not reachable, then removed.
  function lookUpFonts() {
    const sample = element("div", { class: "font-sample", "aria-hidden": "true" });
    sample.inert = true;
    // Id 0: no container's (they count from 1); and no data-container, so
    // that nothing takes it for one.
    const parts = sectionOf(0, "NAME.cvt", "NAME.CVT");
    parts.section.removeAttribute("data-container");
    parts.line.textContent = "NAME.cvt:ID error!";
    parts.meaning.textContent = "Converted.";
    parts.saveAllButton.hidden = false;
    parts.skipLink.hidden = false;
    const figure = figureOf({ number: 0, name: "NAME.bmp", width: 512, height: 512, complete: false });
    figure.querySelector(".zoom-note").textContent = ", shown at 1×";
    parts.frames.append(figure);
    sample.append(parts.section);
    document.body.append(sample);
    requestAnimationFrame(() => requestAnimationFrame(() => sample.remove()));
  }
  if (document.readyState === "complete") requestAnimationFrame(lookUpFonts);
  else window.addEventListener("load", () => requestAnimationFrame(lookUpFonts), { once: true });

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

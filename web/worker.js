// The page's conversion worker: takes one container at a time, converts it
// with the brelk package (`brelk`, made by brelkInterface before this code)
// and answers with each frame as it is made, then with the line the command
// would print for it. A slow or hostile container keeps only this worker
// busy; the page stays free, and may end the worker.
(function () {
  "use strict";

  // Largest picture sent as bytes (moved, not copied, to the page, which
  // draws it through a picture worker), in pixels; a larger one, or one past
  // the job's drawBudget of pixels, is sent as a Blob, which the browser may
  // keep out of the page's memory, and is drawn later if ever room frees up.
  const drawablePixels = 1 << 24;

  // Ports to the page's picture workers, which make the drawable image of
  // each frame sent to be drawn, taken in turn.
  let pictureWorkers = [];
  let nextPictureWorker = 0;

  function pictureName(baseName, number) {
    return baseName + (number > 0 ? String(number) : "") + ".bmp";
  }

  async function convert(job) {
    let drawBudget = job.drawBudget;
    const onFrame = (view) => {
      const frame = {
        kind: "frame",
        job: job.id,
        number: view.number,
        name: pictureName(job.baseName, view.number),
        width: view.width,
        height: view.height,
        complete: view.complete,
        bmp: null,
        coming: false,  // its picture file comes to the page from a picture worker
        blob: null,
        transparent: job.transparent,
      };
      const pixels = view.width * view.height;
      if (pixels <= drawablePixels && pixels <= drawBudget) {
        drawBudget -= pixels;
        if (pictureWorkers.length > 0) {
          // The picture worker hands the picture file on to the page with
          // its drawable image (`keep`): one copy out of the module's memory.
          const bmp = view.bmp.slice();
          const port = pictureWorkers[nextPictureWorker++ % pictureWorkers.length];
          port.postMessage({ id: job.id + ":" + view.number, bmp, width: view.width, height: view.height,
                             transparent: job.transparent, keep: true }, [bmp.buffer]);
          frame.coming = true;
          self.postMessage(frame);
        } else {
          frame.bmp = view.bmp.slice().buffer;
          self.postMessage(frame, [frame.bmp]);
        }
      } else {
        frame.blob = new Blob([view.bmp], { type: "image/bmp" });
        self.postMessage(frame);
      }
    };
    // NAME, as page.js takes it from the file's name
    const options = { name: job.baseName, onFrame, handFrames: job.handFrames !== false };
    try {
      const converted = await brelk.convert(job.file, options);
      return { line: converted.line, ok: true, milliseconds: converted.milliseconds };
    } catch (error) {
      if (!(error instanceof brelk.BrelkError)) throw error;
      return { line: error.line, ok: false, status: error.status, frame: error.frame };
    }
  }

  // The package compiles the converter at its first conversion: converting
  // nothing (no table found) as the worker starts has it compiled before the
  // first container comes, rather than after (a few tens of milliseconds).
  brelk.convert(new Uint8Array(0)).catch(() => {});

  // A failure of the worker itself (the browser cannot compile the module,
  // or cannot give the page memory for a picture) ends the job without a
  // line; page.js then starts a fresh worker.
  self.onmessage = async (event) => {
    const job = event.data;
    if (job.pictures !== undefined) {
      pictureWorkers = job.pictures;
      // The first message through a port costs about a millisecond more
      // than the others (the browser connects its ends then): sent now,
      // while no container waits, it leaves only the quick ones to frames.
      for (const port of pictureWorkers) port.postMessage({ opening: true });
      return;
    }
    try {
      const answer = await convert(job);
      self.postMessage(Object.assign({ kind: "done", job: job.id }, answer));
    } catch (error) {
      self.postMessage({ kind: "failed", job: job.id, reason: String(error) });
    }
  };
})();

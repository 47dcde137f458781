// The web page in a real browser: Debian's chromium, headless, driven by
// puppeteer-core, against the page served from 127.0.0.1 by a server this
// test starts and stops.
//
//   node page_test.mjs --page DIR --native DIR --examples DIR [--screenshots DIR]
//   node page_test.mjs --page DIR --native DIR --examples DIR --picture FILE
//   node page_test.mjs ... --only testFocus                 (one test alone)
//
// --screenshots keeps pictures of the page as a person meets it (empty,
// loaded, narrow, an error) in DIR, to look at; --picture only makes the
// picture of the page with the example open (docs/pictures/page.png).
// --page is the built page (build/web), --native a native build folder with
// brelk and tests/support/make_container (build/release). Every container
// (the example, every row of the damaged-container table, a container that
// reaches the output budget) is converted by the command in a folder of its
// own, and the page must show the command's line, draw every picture the
// command wrote pixel for pixel, and save the command's bytes.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import { runCommand } from "./command.mjs";
import { launchBrowser, servePage } from "./harness.mjs";

function option(name) {
  const at = process.argv.indexOf(name);
  return at < 0 ? undefined : process.argv[at + 1];
}
const pageDir = path.resolve(option("--page"));
const nativeDir = path.resolve(option("--native"));
const examplesDir = option("--examples") && path.resolve(option("--examples"));
const screenshots = option("--screenshots") && path.resolve(option("--screenshots"));
const picture = option("--picture") && path.resolve(option("--picture"));
const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const brelk = path.join(nativeDir, "brelk");
const makeContainer = path.join(nativeDir, "tests", "support", "make_container");
for (const needed of [path.join(pageDir, "index.html"), brelk, makeContainer]) {
  if (!fs.existsSync(needed)) throw new Error(`missing ${needed}: build the page and the native tools`);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), "brelk-page-"));
const failures = [];
function check(condition, what) {
  if (!condition) {
    failures.push(what);
    console.log(`FAIL ${what}`);
  }
}

// ---- containers and what the command makes of them ------------------------

// A container of `frames` frames of side x side canvases, each of two small
// pieces in opposite corners.
function cornerFramesContainer(frames, side) {
  const corners = [
    { x: 0, y: 0, w: 4, h: 1 },
    { x: side - 1, y: side - 1, w: 1, h: 1 },
  ];
  return framesContainer(Array(frames).fill(corners));
}

// A container of one frame for each list of pieces (x, y, w, h), all cut
// from one raw page. Built from the container's layout: an address table,
// frame entries of piece records, a raw page and a palette block.
function framesContainer(framePieces) {
  const base = 0x010000;
  const address = (offset) => ((base + offset) | 0x80000000) >>> 0;
  const table = Buffer.alloc(76);
  table.writeUInt16LE(0xffff, 0);
  table.writeUInt32LE(address(0), 4);
  table.writeInt16LE(1, 8);
  table.writeUInt32LE(address(0), 12);
  const entriesSize = framePieces.reduce((sum, pieces) => sum + 12 + 24 * pieces.length, 0);
  const pageAt = table.length + entriesSize + 12;
  const page = Buffer.alloc(12 + 128 * 128);
  page.writeUInt16BE(2, 0);  // a raw page block
  for (let i = 0; i < 128 * 128; ++i) page[12 + i] = (i % 255) + 1;
  const paletteAt = pageAt + page.length;
  const palette = Buffer.alloc(12 + 512);
  for (let i = 0; i < 256; ++i) palette.writeUInt16LE((i * 7) & 0x7fff, 12 + 2 * i);
  const entries = Buffer.alloc(entriesSize + 12);
  let at = 0;
  for (const pieces of framePieces) {
    entries.writeInt16LE(pieces.length, at);
    entries[at + 11] = 0x80;
    pieces.forEach((piece, n) => {
      const record = at + 12 + 24 * n;
      entries.writeInt16LE(piece.x, record);
      entries.writeInt16LE(piece.y, record + 2);
      entries.writeUInt32LE(address(pageAt), record + 4);
      entries.writeUInt32LE(address(paletteAt), record + 8);
      entries.writeInt16LE(piece.w, record + 20);
      entries.writeInt16LE(piece.h, record + 22);
    });
    at += 12 + 24 * pieces.length;
  }
  return Buffer.concat([table, entries, page, palette]);
}

// Runs the command on `file` as NAME.cvt in a folder of its own: its line
// and the pictures it wrote, in frame order.
function commandResult(file) {
  const result = runCommand(brelk, path.join(work, "command"), file);
  return { ...result, name: result.name + ".cvt", file };
}

// A picture the command wrote, as canvas pixels top row first (red, green,
// blue, alpha), colour 0 transparent or not.
function pixelsOf(bmp, zeroTransparent) {
  const width = bmp.readInt32LE(18);
  const height = bmp.readInt32LE(22);
  const rgba = Buffer.alloc(width * height * 4);
  for (let row = 0; row < height; ++row) {
    for (let column = 0; column < width; ++column) {
      const index = bmp[1078 + (height - 1 - row) * width + column];
      const to = (row * width + column) * 4;
      rgba[to] = bmp[54 + index * 4 + 2];
      rgba[to + 1] = bmp[54 + index * 4 + 1];
      rgba[to + 2] = bmp[54 + index * 4];
      rgba[to + 3] = zeroTransparent && index === 0 ? 0 : 255;
    }
  }
  return { width, height, rgba };
}

// ---- the server and the browser --------------------------------------------

const { server, notFound, origin } = await servePage(pageDir);
const { browser, downloads } = await launchBrowser(work);

async function openPage(url) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1100, height: 800 });
  page.on("pageerror", (error) => check(false, `page error: ${error.message}`));
  // Opens a container given as base64 through input#open, within the
  // caller's task.
  await page.evaluateOnNewDocument(() => {
    window.openBytes = (base64, name) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const files = new DataTransfer();
      files.items.add(new File([bytes], name));
      const input = document.getElementById("open");
      input.files = files.files;
      input.dispatchEvent(new Event("change"));
    };
  });
  page.on("console", (message) => {
    if (message.type() === "error") check(false, `console error on ${url}: ${message.text()}`);
  });
  await page.goto(url);
  return page;
}

async function open(page, files) {
  const input = await page.$("input#open");
  await input.uploadFile(...files);
}

async function waitDone(page, name, timeout = 120000) {
  await page.waitForSelector(`[data-container="${name}"][data-state="done"]`, { timeout });
  await waitDrawn(page);
}

// The page draws in slices; the containers are busy until it has drawn all.
async function waitDrawn(page) {
  await page.waitForSelector('main[aria-busy="false"]', { timeout: 60000 });
}

async function lineOf(page, name) {
  return page.$eval(`[data-container="${name}"] .line`, (line) => line.textContent);
}

// Opens the example and waits for its line: "demo.cvt:", as the command says.
async function openExample(page, where) {
  await open(page, [path.join(examplesDir, "demo.cvt")]);
  await waitDone(page, "demo.cvt");
  const line = await lineOf(page, "demo.cvt");
  check(line === "demo.cvt:", `${where}: line "${line}"`);
}

// The canvas of frame `number` of container `name`, read back at 1:1.
async function canvasPixels(page, name, number) {
  return page.evaluate((container, frame) => {
    const canvas = document.querySelector(
      `[data-container="${container}"] canvas[data-frame="${frame}"]`);
    if (canvas === null) return null;
    const { width, height } = canvas;
    if (width === 0 || height === 0) return { width, height, rgba: "" };
    // The page's canvases show ImageBitmaps ("bitmaprenderer"), which give
    // no pixels back: copied at 1:1 onto a 2D canvas, they do.
    const copy = new OffscreenCanvas(width, height).getContext("2d");
    copy.drawImage(canvas, 0, 0);
    const data = copy.getImageData(0, 0, width, height).data;
    let text = "";
    for (let i = 0; i < data.length; i += 0x8000) {
      text += String.fromCharCode(...data.subarray(i, i + 0x8000));
    }
    return { width, height, rgba: btoa(text) };
  }, name, number);
}

async function waitForDownload(name) {
  const file = path.join(downloads, name);
  for (let tries = 0; tries < 600; ++tries) {
    if (fs.existsSync(file) && !fs.existsSync(file + ".crdownload")) return fs.readFileSync(file);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`no download ${name}`);
}

// A canvas or a PNG keeps no colour for a transparent pixel: only its alpha
// counts.
function samePixelValue(value, i, want) {
  return want[i - (i % 4) + 3] === 0 ? i % 4 !== 3 || value === 0 : value === want[i];
}

async function comparePictures(page, expected, zeroTransparent) {
  const figures = await page.$$eval(`[data-container="${expected.name}"] figure[data-frame]`,
    (all) => all.length);
  check(figures === expected.pictures.length,
    `${expected.name}: ${figures} frames, the command wrote ${expected.pictures.length} pictures`);
  for (const [number, picture] of expected.pictures.entries()) {
    const want = pixelsOf(fs.readFileSync(picture), zeroTransparent);
    if (want.width * want.height === 0) {
      // An empty frame says so, and offers its BMP but no PNG.
      const empty = await page.$eval(`[data-container="${expected.name}"] figure[data-frame="${number}"]`,
        (figure) => [figure.textContent.includes("Empty"), figure.querySelector("canvas") === null,
          figure.querySelector('[data-save="png"]') === null, figure.querySelector('[data-save="bmp"]') !== null]);
      check(empty.every(Boolean), `${expected.name} frame ${number}: the empty frame shows ${empty}`);
      continue;
    }
    const got = await canvasPixels(page, expected.name, number);
    const what = `${expected.name} frame ${number}${zeroTransparent ? " (colour 0 transparent)" : ""}`;
    if (got === null) {
      check(false, `${what}: no canvas`);
      continue;
    }
    check(got.width === want.width && got.height === want.height,
      `${what}: ${got.width} x ${got.height}, the command's is ${want.width} x ${want.height}`);
    const rgba = Buffer.from(got.rgba, "base64");
    const differs = rgba.findIndex((value, i) => !samePixelValue(value, i, want.rgba));
    check(rgba.length === want.rgba.length && differs < 0,
      `${what}: pixel ${differs >> 2} differs from the command's picture`);
  }
}

// A stored zip's entries, name -> bytes; an entry whose checksum is wrong
// is left out.
function unzip(zip) {
  const entries = new Map();
  let at = 0;
  while (zip.readUInt32LE(at) === 0x04034b50) {
    const size = zip.readUInt32LE(at + 18);
    const nameLength = zip.readUInt16LE(at + 26);
    const name = zip.subarray(at + 30, at + 30 + nameLength).toString();
    const bytes = zip.subarray(at + 30 + nameLength, at + 30 + nameLength + size);
    if (zlib.crc32(bytes) === zip.readUInt32LE(at + 14)) entries.set(name, bytes);
    at += 30 + nameLength + size;
  }
  return entries;
}

// Once the browser has drawn the page as it is now (two animation frames).
function pageDrawn(page) {
  return page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

// Clicks as a person does: the control scrolled into view and drawn first
// (a frame off screen is laid out only once near).
async function clickShown(page, selector) {
  await page.$eval(selector, (control) => control.scrollIntoView({ block: "center" }));
  await pageDrawn(page);
  await page.click(selector);
}

async function setTransparent(page, on) {
  const checked = await page.$eval("input#transparent", (input) => input.checked);
  if (checked !== on) await page.click("input#transparent");
}

// ---- the tests --------------------------------------------------------------

async function testExampleAndDamagedContainers() {
  const containers = path.join(work, "containers");
  execFileSync(makeContainer, ["damaged", containers]);
  const files = [path.join(examplesDir, "demo.cvt"),
    ...fs.readdirSync(containers).sort().map((name) => path.join(containers, name))];
  const expected = files.map(commandResult);
  const page = await openPage(origin + "/index.html");
  await open(page, files);
  for (const container of expected) {
    await waitDone(page, container.name);
    const line = await lineOf(page, container.name);
    check(line === container.line, `${container.name}: line "${line}", the command's "${container.line}"`);
    await comparePictures(page, container, false);
  }
  // The partial picture of a bad block ID is marked as such; whole ones are not.
  const partial = await page.$$eval('[data-container="bad_block_id.cvt"] figure.partial',
    (all) => all.map((figure) => figure.textContent.includes("Partial") &&
      figure.querySelector("canvas").getAttribute("aria-label").endsWith(", partial")));
  check(partial.length === 1 && partial[0], `bad_block_id.cvt: pictures marked partial: ${partial}`);
  const demoPartial = await page.$$eval('[data-container="demo.cvt"] figure.partial', (all) => all.length);
  check(demoPartial === 0, `demo.cvt: ${demoPartial} pictures marked partial`);

  // The switch: colour 0 transparent, then opaque again.
  const demo = expected[0];
  const rows = expected.slice(1).filter((container) => container.pictures.length > 0).slice(0, 4);
  await setTransparent(page, true);
  await waitDrawn(page);
  for (const container of [demo, ...rows]) await comparePictures(page, container, true);
  await setTransparent(page, false);
  await waitDrawn(page);
  await comparePictures(page, demo, false);

  // Saved BMPs are the command's files; the zip holds them all.
  const frameOne = await page.$('[data-container="demo.cvt"] canvas[data-frame="1"]');
  const saveBmp = await frameOne.evaluateHandle((canvas) =>
    canvas.closest("figure").querySelector('[data-save="bmp"]'));
  await saveBmp.click();
  const saved = await waitForDownload("demo1.bmp");
  check(saved.equals(fs.readFileSync(demo.pictures[1])), "the saved demo1.bmp is not the command's");
  await page.click('[data-container="demo.cvt"] [data-save="all"]');
  const zip = unzip(await waitForDownload("demo.zip"));
  check(zip.size === demo.pictures.length, `demo.zip holds ${zip.size} pictures`);
  for (const picture of demo.pictures) {
    const entry = zip.get(path.basename(picture));
    check(entry !== undefined && entry.equals(fs.readFileSync(picture)),
      `demo.zip: ${path.basename(picture)} is not the command's`);
  }
  // The PNG: the picture with colour 0 transparent, read back by the browser.
  const savePng = await frameOne.evaluateHandle((canvas) =>
    canvas.closest("figure").querySelector('[data-save="png"]'));
  await savePng.click();
  const png = await waitForDownload("demo1.png");
  const decoded = await page.evaluate(async (base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }),
      { premultiplyAlpha: "none", colorSpaceConversion: "none" });
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext("2d");
    context.drawImage(bitmap, 0, 0);
    const data = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
    return Array.from(data);
  }, png.toString("base64"));
  const want = pixelsOf(fs.readFileSync(demo.pictures[1]), true);
  const pngDiffers = decoded.findIndex((value, i) => !samePixelValue(value, i, want.rgba));
  check(decoded.length === want.rgba.length && pngDiffers < 0, `demo1.png: pixel ${pngDiffers >> 2} differs`);

  // Every control is reachable by the keyboard: Tab visits the file input,
  // the zoom, the switch and each save.
  await page.click("h1");  // the next Tab starts from the top
  const reached = new Set();
  for (let i = 0; i < 40; ++i) {
    await page.keyboard.press("Tab");
    reached.add(await page.evaluate(() => {
      const focused = document.activeElement;
      return focused.id || focused.dataset.save || focused.tagName;
    }));
  }
  if (process.env.BRELK_DEBUG) console.log([...reached]);
  for (const control of ["open", "zoom", "transparent", "bmp", "png", "all"]) {
    check(reached.has(control), `Tab never reaches ${control}`);
  }
  const unnamed = await page.$$eval("canvas[data-frame]",
    (all) => all.filter((canvas) => !/\.bmp, frame \d+ of /.test(canvas.getAttribute("aria-label"))).length);
  check(unnamed === 0, `${unnamed} pictures without a text naming their frame`);
  await page.close();
}

// The output budget: three 256 MiB pictures, then "output too large!". The
// page answers while the worker converts, and says what the command says.
// The page's conversion workers alive (its picture workers, which hold no
// memory of a container, are the ones with canvasPixelsOf).
async function conversionWorkers(page) {
  const kinds = await Promise.all(page.workers().map((worker) =>
    worker.evaluate(() => typeof canvasPixelsOf).catch(() => "ended")));
  return kinds.filter((kind) => kind === "undefined").length;
}

async function testOutputBudget() {
  const file = path.join(work, "budget.cvt");
  // 16384 x 16384 canvases, the largest allowed, 256 MiB each: the fourth
  // takes the run past its 1 GiB output budget.
  fs.writeFileSync(file, cornerFramesContainer(5, 16384));
  const expected = commandResult(file);
  check(expected.line === "budget.cvt:output too large![budget3.bmp]", `the command says ${expected.line}`);
  const page = await openPage(origin + "/index.html");
  await open(page, [file]);
  let answeredWhileConverting = false;
  for (;;) {
    const state = await page.evaluate(() => {
      const zoom = document.getElementById("zoom");
      zoom.value = zoom.value === "fit" ? "2" : "fit";
      zoom.dispatchEvent(new Event("change"));
      const section = document.querySelector('[data-container="budget.cvt"]');
      return section === null ? "none" : section.dataset.state;
    });
    if (state === "converting") answeredWhileConverting = true;
    if (state === "done") break;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  check(answeredWhileConverting, "the page never answered while the worker converted");
  const line = await lineOf(page, "budget.cvt");
  check(line === expected.line, `budget.cvt: line "${line}", the command's "${expected.line}"`);
  const frames = await page.$$eval('[data-container="budget.cvt"] figure', (all) => all.length);
  check(frames === 3, `budget.cvt: ${frames} frames listed`);
  for (const picture of expected.pictures) fs.rmSync(picture);
  // The worker that grew its memory to hold 256 MiB pictures is ended
  // (its memory never shrinks); one that converted the example is kept.
  check(await conversionWorkers(page) === 0, `after budget.cvt ${await conversionWorkers(page)} workers live on`);
  await openExample(page, "after budget.cvt");
  check(await conversionWorkers(page) === 1, `after demo.cvt ${await conversionWorkers(page)} workers live`);
  await page.close();
}

// The page draws at most 2^26 pixels, all containers together: of five
// 4096 x 4096 frames (2^24 pixels each) it draws four and lists the fifth,
// whose BMP and PNG it still saves. The example opened after it waits, and
// is drawn once closing the container makes room.
async function testDrawBudget() {
  const file = path.join(work, "tiles.cvt");
  fs.writeFileSync(file, cornerFramesContainer(5, 4096));
  const expected = commandResult(file);
  check(expected.line === "tiles.cvt:" && expected.pictures.length === 5, `the command says ${expected.line}`);
  const demo = commandResult(path.join(examplesDir, "demo.cvt"));
  const page = await openPage(origin + "/index.html");
  const shown = async (name) => {
    await waitDone(page, name);
    return page.$eval(`[data-container="${name}"]`, (section) =>
      [section.querySelectorAll("figure").length, section.querySelectorAll("canvas").length].join());
  };
  await open(page, [file]);
  check(await shown("tiles.cvt") === "5,4", `tiles.cvt: figures and canvases ${await shown("tiles.cvt")}`);
  const fifth = '[data-container="tiles.cvt"] figure:nth-child(5)';
  const note = await page.$eval(fifth, (figure) => figure.textContent);
  check(note.includes("Not drawn"), `tiles.cvt: the fifth frame says ${note}`);
  await clickShown(page, `${fifth} [data-save="bmp"]`);
  const saved = await waitForDownload("tiles4.bmp");
  check(saved.equals(fs.readFileSync(expected.pictures[4])), "the saved tiles4.bmp is not the command's");
  await clickShown(page, `${fifth} [data-save="png"]`);
  check((await waitForDownload("tiles4.png")).subarray(1, 4).toString() === "PNG", "tiles4.png is no PNG");
  await open(page, [path.join(examplesDir, "demo.cvt")]);
  check(await shown("demo.cvt") === "5,0", `demo.cvt beside tiles.cvt: figures and canvases ${await shown("demo.cvt")}`);
  await page.click('[data-container="tiles.cvt"] [data-action="close"]');
  check(await page.$('[data-container="tiles.cvt"]') === null, "Close left tiles.cvt on the page");
  await page.waitForFunction(() => document.querySelectorAll('[data-container="demo.cvt"] canvas').length === 5,
    { timeout: 10000 }).catch(() => check(false, "demo.cvt was not drawn after tiles.cvt was closed"));
  await waitDrawn(page);
  await comparePictures(page, demo, false);
  await open(page, [file]);
  check(await shown("tiles.cvt") === "5,3", `tiles.cvt opened again: figures and canvases ${await shown("tiles.cvt")}`);
  await page.close();
}

// A container past 2 GiB - 1 byte (a sparse file) is refused before it is
// read, in the command's words.
async function testFileTooLarge() {
  const folder = path.join(work, "command", "huge");
  fs.mkdirSync(folder, { recursive: true });
  const file = path.join(folder, "huge.cvt");
  fs.closeSync(fs.openSync(file, "w"));
  fs.truncateSync(file, 0x80000000);
  const expected = commandResult(file);
  check(expected.line === "file too large![huge.cvt]", `the command says ${expected.line}`);
  const page = await openPage(origin + "/index.html");
  await open(page, [file]);
  await waitDone(page, "huge.cvt");
  const line = await lineOf(page, "huge.cvt");
  check(line === expected.line, `huge.cvt: line "${line}", the command's "${expected.line}"`);
  await page.close();
}

// Stop ends a conversion at once (the worker is ended), keeps what was
// shown, and the next container converts in a fresh worker. The container
// is opened and stopped in one task of the page, so the worker cannot have
// finished it.
async function testStop() {
  const page = await openPage(origin + "/index.html");
  const state = await page.evaluate((base64) => {
    openBytes(base64, "budget.cvt");
    const section = document.querySelector('[data-container="budget.cvt"]');
    const converting = section.dataset.state;
    section.querySelector('[data-action="stop"]').click();
    return [converting, section.dataset.state, section.querySelector(".line").textContent];
  }, cornerFramesContainer(5, 16384).toString("base64"));
  check(state.join() === "converting,stopped,", `Stop: states and line ${state}`);
  await openExample(page, "after Stop");

  // Stopped once its first frames are on the page, with their pictures
  // still being made: every frame kept is drawn as the command's picture,
  // and saves as its file, although the worker that asked for them ended.
  const file = path.join(work, "many.cvt");
  execFileSync(makeContainer, ["bench", file, "4"]);
  const expected = commandResult(file);
  const kept = await page.evaluate((base64) => new Promise((resolve) => {
    openBytes(base64, "many.cvt");
    const section = document.querySelector('[data-container="many.cvt"]');
    new MutationObserver((changes, observer) => {
      observer.disconnect();
      section.querySelector('[data-action="stop"]').click();
      resolve(section.querySelectorAll("figure[data-frame]").length);
    }).observe(section.querySelector(".frames"), { childList: true });
  }), fs.readFileSync(file).toString("base64"));
  await waitDrawn(page);
  check(kept > 0, "Stop: no frame kept");
  await comparePictures(page, { ...expected, pictures: expected.pictures.slice(0, kept) }, false);
  // By the keyboard: the frame may be off screen.
  await page.focus(`[data-container="many.cvt"] figure[data-frame="${kept - 1}"] [data-save="bmp"]`);
  await page.keyboard.press("Enter");
  const name = path.basename(expected.pictures[kept - 1]);
  check((await waitForDownload(name)).equals(fs.readFileSync(expected.pictures[kept - 1])),
    `Stop: the saved ${name} is not the command's`);
  await page.close();
}

// Focus goes somewhere sensible when its button goes away: after Stop to
// the container's Close, after Close to the next container's heading (or,
// with none left, to the file picker).
async function testFocus() {
  const page = await openPage(origin + "/index.html");
  const focused = () => page.evaluate(() => {
    const element = document.activeElement;
    if (element.tagName === "H2") return "H2:" + element.textContent;
    return element.dataset.action || element.id || element.tagName;
  });
  await page.evaluate((base64) => {
    openBytes(base64, "slow.cvt");
    document.querySelector('[data-container="slow.cvt"] [data-action="stop"]').focus();
  }, cornerFramesContainer(5, 16384).toString("base64"));
  await page.keyboard.press("Enter");
  check(await focused() === "close", `after Stop, focus is on ${await focused()}`);
  await open(page, [path.join(examplesDir, "demo.cvt")]);
  await waitDone(page, "demo.cvt");
  await page.keyboard.press("Enter");  // Close slow.cvt
  check(await focused() === "H2:demo.cvt", `after closing slow.cvt, focus is on ${await focused()}`);
  await page.focus('[data-container="demo.cvt"] [data-action="close"]');
  await page.keyboard.press("Enter");
  check(await focused() === "open", `after closing the last container, focus is on ${await focused()}`);
  await page.close();
}

// A file deleted after it was picked reads as nothing, without an error: it
// is a file open error, as the command says of a file it cannot open. It
// waits behind another container, so it is read after it is gone.
async function testFileGone() {
  const first = path.join(work, "first.cvt");
  fs.writeFileSync(first, cornerFramesContainer(5, 4096));
  const gone = path.join(work, "gone.cvt");
  fs.copyFileSync(path.join(examplesDir, "demo.cvt"), gone);
  const page = await openPage(origin + "/index.html");
  await open(page, [first, gone]);
  fs.rmSync(gone);
  await waitDone(page, "gone.cvt");
  const line = await lineOf(page, "gone.cvt");
  check(line === "file open error![gone.cvt]", `gone.cvt: line "${line}"`);
  const meaning = await page.$eval('[data-container="gone.cvt"] .meaning', (element) => element.textContent);
  check(meaning.includes("deleted"), `gone.cvt: the line is explained as "${meaning}"`);
  await page.close();
}

// A zip's names are UTF-8, and say so (general purpose flag bit 11), in
// every local header and in the central directory.
async function testZipNames() {
  const file = path.join(work, "été.cvt");
  fs.copyFileSync(path.join(examplesDir, "demo.cvt"), file);
  const page = await openPage(origin + "/index.html");
  await open(page, [file]);
  await waitDone(page, "été.cvt");
  await page.click('[data-container="été.cvt"] [data-save="all"]');
  const zip = await waitForDownload("été.zip");
  const flags = [];
  for (let at = 0; at + 4 <= zip.length; ++at) {
    const signature = zip.readUInt32LE(at);
    if (signature === 0x04034b50) flags.push(zip.readUInt16LE(at + 6));
    if (signature === 0x02014b50) flags.push(zip.readUInt16LE(at + 8));
  }
  check(flags.length === 10 && flags.every((flag) => (flag & 0x0800) !== 0),
    `été.zip: the name flags are ${flags}`);
  check(unzip(zip).has("été1.bmp"), `été.zip holds ${[...unzip(zip).keys()]}`);
  await page.close();
}

// Frames of no pixels say that they are empty and offer no PNG (which would
// be nothing); the others beside them are drawn.
async function testEmptyFrames() {
  const file = path.join(work, "empty.cvt");
  const piece = (w, h) => [{ x: 0, y: 0, w, h }];
  fs.writeFileSync(file, framesContainer([piece(0, 0), piece(8, 2), piece(8, 0), piece(0, 2)]));
  const expected = commandResult(file);
  const page = await openPage(origin + "/index.html");
  await open(page, [file]);
  await waitDone(page, "empty.cvt");
  check(await lineOf(page, "empty.cvt") === expected.line, `empty.cvt: the command says ${expected.line}`);
  await comparePictures(page, expected, false);
  const empty = await page.$$eval('[data-container="empty.cvt"] figure.empty', (all) => all.length);
  check(empty === 3, `empty.cvt: ${empty} frames marked empty`);
  await page.close();
}

// Each container has one status line at most for a screen reader: the
// page's own, which says each result once.
async function testOneStatus() {
  const page = await openPage(origin + "/index.html");
  const example = path.join(examplesDir, "demo.cvt");
  const copy = path.join(work, "copy.cvt");
  const other = path.join(work, "other.cvt");
  fs.copyFileSync(example, copy);
  fs.copyFileSync(example, other);
  await open(page, [example, copy, other]);
  for (const name of ["demo.cvt", "copy.cvt", "other.cvt"]) await waitDone(page, name);
  const regions = await page.$$eval('[role="status"], [role="alert"], [role="log"], output, [aria-live]',
    (all) => all.length);
  check(regions === 1, `${regions} live regions for 3 containers`);
  await page.close();
}

// The keyboard gets past a container of 100 frames in a few Tab presses
// (its skip link), and each container's buttons name it.
async function testKeyboardPast() {
  const file = path.join(work, "many.cvt");
  fs.writeFileSync(file, cornerFramesContainer(100, 8));
  const page = await openPage(origin + "/index.html");
  await open(page, [file, path.join(examplesDir, "demo.cvt")]);
  await waitDone(page, "many.cvt");
  await waitDone(page, "demo.cvt");
  const names = await page.$$eval('[data-container="many.cvt"] .container-actions > *',
    (all) => all.filter((element) => !element.hidden).map((element) => element.textContent));
  check(names.length >= 3 && names.every((name) => name.includes("many.cvt")),
    `many.cvt: the container's controls say ${names}`);
  await page.focus('[data-container="many.cvt"] [data-action="close"]');
  let presses = 0;
  const where = () => page.evaluate(() => {
    const element = document.activeElement;
    return (element.closest("[data-container]")?.dataset.container || "") + " " +
      (element.dataset.action || element.dataset.save || element.tagName);
  });
  for (; presses < 20 && !(await where()).startsWith("demo.cvt"); ++presses) {
    const now = await where();
    await page.keyboard.press(now.endsWith("skip") ? "Enter" : "Tab");
  }
  check((await where()).startsWith("demo.cvt"), `past many.cvt in ${presses} keys, focus on ${await where()}`);
  await page.close();
}

// The JavaScript package in a browser's module worker, as in Node, loaded
// from the page's folder: the example converts to the command's line and
// bytes.
async function testPackageInWorker() {
  const demo = commandResult(path.join(examplesDir, "demo.cvt"));
  // A page of no Content-Security-Policy of its own to start the worker in.
  const page = await browser.newPage();
  await page.setRequestInterception(true);
  page.on("request", (request) => {
    if (!request.url().endsWith("/worker-host.html")) return request.continue();
    return request.respond({ contentType: "text/html",
      body: '<!DOCTYPE html><title>worker host</title><link rel="icon" href="icon.svg">' });
  });
  await page.goto(origin + "/worker-host.html");
  const got = await page.evaluate(async (source, base64) => {
    const worker = new Worker(URL.createObjectURL(new Blob([source], { type: "text/javascript" })),
      { type: "module" });
    const answer = new Promise((resolve) => {
      worker.onmessage = (event) => resolve(event.data);
      worker.onerror = (event) => resolve({ line: "worker error: " + event.message, bmps: [] });
    });
    worker.postMessage(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], "demo.cvt"));
    const { line, bmps } = await answer;
    worker.terminate();
    return { line, bmps: bmps.map((bmp) => btoa(String.fromCharCode(...bmp))) };
  }, `import { convert } from "${origin}/package/index.js";
self.onmessage = async ({ data: file }) => {
  const { line, frames } = await convert(file);
  self.postMessage({ line, bmps: frames.map((frame) => frame.bmp) });
};`, fs.readFileSync(path.join(examplesDir, "demo.cvt")).toString("base64"));
  check(got.line === "demo.cvt:", `the package in a worker says ${got.line}`);
  check(got.bmps.length === 5 && got.bmps.every((bmp, n) =>
    Buffer.from(bmp, "base64").equals(fs.readFileSync(demo.pictures[n]))),
  `the package in a worker: ${got.bmps.length} pictures, or not the command's`);
  await page.close();
}

// The page's icon is one of its own files (no /favicon.ico to miss), and
// axe-core finds nothing wrong: empty, converting, loaded (the example and
// every damaged row), with an error, on a narrow window, zoomed 4x and 16x.
async function testAccessibility() {
  const icon = await new Promise((resolve) => {
    http.get(origin + "/icon.svg", (response) => {
      response.resume();
      resolve(response.statusCode);
    }).on("error", () => resolve(0));
  });
  const page = await openPage(origin + "/index.html");
  const iconHref = await page.$eval('link[rel="icon"]', (link) => link.getAttribute("href")).catch(() => null);
  check(iconHref === "icon.svg" && icon === 200, `the page's icon is ${iconHref}, served with ${icon}`);
  const audit = async (what) => {
    await page.evaluate(axeSource);
    const violations = await page.evaluate(async () =>
      (await axe.run(document, { resultTypes: ["violations"] })).violations.map((violation) =>
        `${violation.id} (${violation.impact}) on ${violation.nodes.length}: ${violation.nodes[0].target}`));
    check(violations.length === 0, `axe on the ${what} page: ${violations.join("; ")}`);
  };
  await audit("empty");
  // The unseen copy the page lays out for its fonts is gone once drawn, and
  // nothing of it could be reached meanwhile.
  const sampleGone = await page.waitForFunction(() => document.querySelector(".font-sample") === null,
                                                { timeout: 5000 }).then(() => true, () => false);
  check(sampleGone, "the page's font sample is removed after it is drawn");
  const containers = path.join(work, "containers");
  if (!fs.existsSync(containers)) execFileSync(makeContainer, ["damaged", containers]);
  const budget = path.join(work, "converting.cvt");
  fs.writeFileSync(budget, cornerFramesContainer(5, 16384));
  await open(page, [budget]);
  await page.waitForSelector('[data-container="converting.cvt"][data-state="converting"]');
  await audit("converting");
  await page.click('[data-container="converting.cvt"] [data-action="stop"]');
  await open(page, [path.join(examplesDir, "demo.cvt"),
    ...fs.readdirSync(containers).sort().map((name) => path.join(containers, name))]);
  await waitDone(page, "huge_canvas.cvt");
  await waitDone(page, "demo.cvt");
  for (const [what, width, zoom] of [["loaded", 1100, "fit"], ["narrow", 360, "fit"], ["4x", 1100, "4"],
    ["16x", 1100, "16"], ["narrow 16x", 360, "16"]]) {
    await page.setViewport({ width, height: 800 });
    await page.select("#zoom", zoom);
    await waitDrawn(page);
    await audit(what);
  }
  await page.close();
  const error = await openPage(origin + "/index.html");
  await open(error, [path.join(containers, "empty_file.cvt")]);
  await waitDone(error, "empty_file.cvt");
  await error.evaluate(axeSource);
  const violations = await error.evaluate(async () => (await axe.run()).violations.map((violation) => violation.id));
  check(violations.length === 0, `axe on the error page: ${violations.join()}`);
  await error.close();
}

// Containers dropped on the page convert as opened ones do, named as the
// command names them: the file's name up to its first '.', then ".cvt".
async function testDrop() {
  const page = await openPage(origin + "/index.html");
  const example = fs.readFileSync(path.join(examplesDir, "demo.cvt")).toString("base64");
  await page.evaluate((base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const files = new DataTransfer();
    files.items.add(new File([bytes], "drop.copy.cvt"));
    files.items.add(new File([bytes], "plain"));
    document.querySelector("h1").dispatchEvent(new DragEvent("drop", { dataTransfer: files, bubbles: true }));
  }, example);
  for (const name of ["drop.cvt", "plain.cvt"]) {
    await waitDone(page, name);
    const line = await lineOf(page, name);
    check(line === name + ":", `dropped as ${name}: line "${line}"`);
    const names = await page.$$eval(`[data-container="${name}"] figure .name`,
      (all) => all.map((element) => element.textContent).join());
    const base = name.slice(0, -4);
    check(names === [0, 1, 2, 3, 4].map((n) => base + (n > 0 ? n : "") + ".bmp").join(),
      `dropped as ${name}: pictures ${names}`);
  }
  await page.close();
}

// On a narrow screen nothing reaches past the window's width.
async function testNarrowScreen() {
  const page = await openPage(origin + "/index.html");
  await page.setViewport({ width: 360, height: 640 });
  await openExample(page, "narrow");
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  check(width <= 360, `on a 360 pixel wide window the page is ${width} pixels wide`);
  await page.close();
}

// Opened from disk, with nothing served.
async function testFromDisk() {
  const page = await openPage("file://" + path.join(pageDir, "index.html"));
  await openExample(page, "from disk");
  const frames = await page.$$eval('[data-container="demo.cvt"] canvas[data-frame]', (all) => all.length);
  check(frames === 5, `from disk: ${frames} frames`);
  await page.close();
}

// The whole page in one picture, every frame laid out and drawn as when
// scrolled to (off screen, it is not).
async function wholePage(page, file) {
  await page.evaluate(() => {
    for (const frame of document.querySelectorAll(".frame")) frame.style.contentVisibility = "visible";
  });
  await pageDrawn(page);
  await page.screenshot({ path: file, fullPage: true });
}

// The page with the example open, as docs/pictures shows it.
async function takePicture() {
  const page = await openPage(origin + "/index.html");
  await page.setViewport({ width: 1200, height: 800 });
  await openExample(page, "picture");
  await wholePage(page, picture);
  await page.close();
}

// Screenshots, for a person to look at: the page empty, loaded, on a narrow
// window, and with an error.
async function takeScreenshots() {
  fs.mkdirSync(screenshots, { recursive: true });
  const page = await openPage(origin + "/index.html");
  await page.screenshot({ path: path.join(screenshots, "empty.png") });
  await page.setViewport({ width: 360, height: 640 });
  await page.screenshot({ path: path.join(screenshots, "empty-narrow.png") });
  await page.setViewport({ width: 1100, height: 800 });
  const damaged = path.join(work, "screenshot-rows");
  execFileSync(makeContainer, ["damaged", damaged]);
  await open(page, [path.join(examplesDir, "demo.cvt"), path.join(damaged, "bad_block_id.cvt")]);
  await waitDone(page, "demo.cvt");
  await waitDone(page, "bad_block_id.cvt");
  await wholePage(page, path.join(screenshots, "loaded.png"));
  await page.setViewport({ width: 360, height: 640 });
  await waitDrawn(page);
  await wholePage(page, path.join(screenshots, "narrow.png"));
  await page.setViewport({ width: 1100, height: 800 });
  await page.click('[data-container="demo.cvt"] [data-action="close"]');
  await wholePage(page, path.join(screenshots, "error.png"));
  await page.close();
}

try {
  const tests = picture ? [takePicture]
    : [testExampleAndDamagedContainers, testFromDisk, testOutputBudget, testDrawBudget, testFileTooLarge, testStop,
      testFocus, testFileGone, testZipNames, testEmptyFrames, testOneStatus, testKeyboardPast, testAccessibility,
      testPackageInWorker,
      testDrop, testNarrowScreen];
  if (screenshots) tests.push(takeScreenshots);
  // --only NAME runs the one test of that name.
  if (option("--only")) tests.splice(0, tests.length, ...tests.filter((test) => test.name === option("--only")));
  for (const test of tests) {
    const before = failures.length;
    await test();
    console.log(`${failures.length === before ? "ok" : "FAILED"} ${test.name}`);
  }
  check(notFound.size === 0, `the page asked for ${[...notFound].join(", ")}, which is not there`);
} finally {
  await browser.close();
  server.close();
  fs.rmSync(work, { recursive: true, force: true });
}
if (failures.length > 0) {
  console.log(`${failures.length} checks failed`);
  process.exit(1);
}
console.log("the page passed");

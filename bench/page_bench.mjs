// The page's speed as a person meets it, in Debian's chromium (headless,
// driven by puppeteer-core from tests/browser, `npm ci` there first), on the
// large benchmark container (make_container bench FILE 4: 100 frames):
//
//   node bench/page_bench.mjs --page build/web --native build/release
//
// - the command's whole run on it (brelk NAME, best of 10), for scale;
// - the conversion alone in the page's worker (no frame handed over);
// - from choosing the file to all 100 frames shown: on a page just opened,
//   the file chosen a second after the page loaded (no person picks one
//   sooner: the page's workers have started, the converter has not yet
//   converted a container); the same the moment the page has loaded (its
//   workers still starting); and with the same container opened again (its
//   100 frames replaced);
// - the longest task of the page's main thread while converting and
//   showing, while turning colour 0 transparent and back, and while saving
//   all the pictures as a zip (the goal: none over 50 ms).
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { launchBrowser, servePage } from "../tests/browser/harness.mjs";

function option(name) {
  const at = process.argv.indexOf(name);
  return at < 0 ? undefined : process.argv[at + 1];
}
const pageDir = path.resolve(option("--page") || "build/web");
const nativeDir = path.resolve(option("--native") || "build/release");
const runs = Number(option("--runs") || 5);

const work = fs.mkdtempSync(path.join(os.tmpdir(), "brelk-page-bench-"));
const file = path.join(work, "large.cvt");
execFileSync(path.join(nativeDir, "tests", "support", "make_container"), ["bench", file, "4"]);

const best = (times) => Math.min(...times);
const list = (times) => times.map((time) => time.toFixed(1)).join(", ");

const command = [];
for (let run = 0; run < 10; ++run) {
  const started = process.hrtime.bigint();
  execFileSync(path.join(nativeDir, "brelk"), ["large"], { cwd: work });
  command.push(Number(process.hrtime.bigint() - started) / 1e6);
}
console.log(`the command's whole run: ${best(command).toFixed(1)} ms (runs: ${list(command)})`);

const { server, origin } = await servePage(pageDir);
const { browser } = await launchBrowser(work);
try {
  // Opens the container (its bytes were put in window.benchFile) and waits
  // for every frame to be shown: the milliseconds from the choice.
  const openAndShow = (page) => page.evaluate(() => new Promise((resolve) => {
    const main = document.getElementById("containers");
    const started = performance.now();
    const shown = () => {
      const section = document.querySelector('[data-container="large.cvt"]');
      if (section !== null && section.dataset.state === "done" && main.getAttribute("aria-busy") === "false") {
        observer.disconnect();
        resolve(performance.now() - started);
      }
    };
    const observer = new MutationObserver(shown);
    observer.observe(main, { attributes: true, subtree: true, attributeFilter: ["data-state", "aria-busy"] });
    const files = new DataTransfer();
    files.items.add(window.benchFile);
    const input = document.getElementById("open");
    input.files = files.files;
    input.dispatchEvent(new Event("change"));
  }));
  const longestTask = (page) => page.evaluate(() => {
    const longest = Math.max(0, ...window.benchTasks);
    window.benchTasks = [];
    return longest;
  });
  const prepare = async (page) => {
    await page.setViewport({ width: 1100, height: 800 });
    await page.goto(origin + "/index.html");
    await page.evaluate((base64) => {
      window.benchFile = new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], "large.cvt");
      window.benchTasks = [];
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) window.benchTasks.push(entry.duration);
      }).observe({ type: "longtask" });
    }, fs.readFileSync(file).toString("base64"));
  };

  const loading = [];
  for (let run = 0; run < runs; ++run) {
    const page = await browser.newPage();
    await prepare(page);
    loading.push(await openAndShow(page));
    await page.close();
  }
  const cold = [];
  const warm = [];
  const tasks = { show: [], toggle: [], save: [] };
  for (let run = 0; run < runs; ++run) {
    const page = await browser.newPage();
    await prepare(page);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    cold.push(await openAndShow(page));
    tasks.show.push(await longestTask(page));
    warm.push(await openAndShow(page));  // the same name: it replaces the first
    tasks.show.push(await longestTask(page));
    for (let toggle = 0; toggle < 2; ++toggle) {
      await page.click("#transparent");
      await page.waitForSelector('main[aria-busy="false"]');
    }
    tasks.toggle.push(await longestTask(page));
    await page.click('[data-container="large.cvt"] [data-save="all"]');
    await page.waitForSelector('[data-container="large.cvt"] [data-save="all"]:not([disabled])');
    tasks.save.push(await longestTask(page));
    if (run === 0) {
      // The conversion alone, in a worker of the page's converter that
      // keeps no frame.
      const alone = await page.evaluate(async () => {
        const url = URL.createObjectURL(new Blob(["(" + brelkWorker.toString() + ")();"]));
        const worker = new Worker(url);
        const times = [];
        for (let job = 0; job < 20; ++job) {
          times.push(await new Promise((resolve) => {
            worker.onmessage = (event) => resolve(event.data.milliseconds);
            worker.postMessage({ id: job, file: window.benchFile, baseName: "large", handFrames: false });
          }));
        }
        worker.terminate();
        return times;
      });
      console.log(`the conversion alone in the page's worker: ${best(alone).toFixed(1)} ms (runs: ${list(alone)})`);
    }
    await page.close();
  }
  // Each as a multiple of the command's best run (the aim: 3 at most).
  const shown = (what, times) => console.log(`${what}: ${best(times).toFixed(1)} ms, ` +
    `${(best(times) / best(command)).toFixed(1)} × the command's (runs: ${list(times)})`);
  shown("all 100 frames shown, a page just opened", cold);
  shown("the same, chosen as the page loads", loading);
  shown("all 100 frames shown, opened again", warm);
  for (const [what, times] of Object.entries(tasks)) {
    console.log(`the longest main-thread task, ${what}: ${Math.max(...times).toFixed(0)} ms (runs: ${list(times)})`);
  }
} finally {
  await browser.close();
  server.close();
  fs.rmSync(work, { recursive: true, force: true });
}

// What the browser test and the page's benchmark (bench/page_bench.mjs)
// share: the built page served from 127.0.0.1, and Debian's chromium,
// headless, with a fresh profile in `work`, its downloads in work/downloads.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import puppeteer from "puppeteer-core";

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };

// Serves `pageDir`; `notFound` collects every path asked for in vain.
export async function servePage(pageDir) {
  const notFound = new Set();
  const server = http.createServer((request, response) => {
    const wanted = new URL(request.url, "http://127.0.0.1").pathname;
    const file = path.join(pageDir, wanted === "/" ? "index.html" : path.normalize(wanted));
    if (!file.startsWith(pageDir) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      notFound.add(wanted);
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { "content-type": types[path.extname(file)] || "application/octet-stream" });
    fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, notFound, origin: `http://127.0.0.1:${server.address().port}` };
}

// chromium from PATH, or BRELK_CHROMIUM; --no-sandbox only as root.
export async function launchBrowser(work) {
  const chromium = process.env.BRELK_CHROMIUM || "chromium";
  const args = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({
    executablePath: chromium.includes("/") ? chromium : execFileSync("sh", ["-c", `command -v ${chromium}`],
      { encoding: "utf8" }).trim(),
    headless: true,
    args,
    userDataDir: path.join(work, "profile"),
  });
  const downloads = path.join(work, "downloads");
  fs.mkdirSync(downloads);
  const cdp = await browser.target().createCDPSession();
  await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
  return { browser, downloads };
}

// The JavaScript package (build/web/package) under Node's test runner,
// against the command: the example and every row of the damaged-container
// table convert to the command's line and picture files, byte for byte; the
// limits and the failures reject as the interface says.
//
//   BRELK_PACKAGE=build/web/package BRELK_NATIVE_BUILD=build/release \
//     BRELK_EXAMPLES=examples node --test tests/browser/package.test.mjs
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, describe, test } from "node:test";
import { pathToFileURL } from "node:url";
import { runCommand } from "./command.mjs";

const packageDir = path.resolve(process.env.BRELK_PACKAGE || "build/web/package");
const nativeDir = path.resolve(process.env.BRELK_NATIVE_BUILD || "build/release");
const examplesDir = path.resolve(process.env.BRELK_EXAMPLES || "examples");
const brelk = await import(pathToFileURL(path.join(packageDir, "index.js")).href);
const packageJson = JSON.parse(fs.readFileSync(path.join(packageDir, "package.json"), "utf8"));

const work = fs.mkdtempSync(path.join(os.tmpdir(), "brelk-package-"));
after(() => fs.rmSync(work, { recursive: true, force: true }));

// The command's line and pictures for `file`, converted as NAME.cvt in a
// folder of its own, once.
const commandResults = new Map();
function commandResult(file) {
  if (!commandResults.has(file)) commandResults.set(file, runCommandOnce(file));
  return commandResults.get(file);
}

function runCommandOnce(file) {
  const { name, line, pictures } = runCommand(path.join(nativeDir, "brelk"), work, file);
  return { name, line, pictures: pictures.map((picture) => fs.readFileSync(picture)) };
}

// A frame against the command's file: the same bytes, the indices top row
// first and the palette of its colour table.
function assertFrameIs(frame, bmp, number) {
  assert.equal(frame.number, number);
  assert.ok(Buffer.from(frame.bmp).equals(bmp), `frame ${number}: not the command's bytes`);
  const width = bmp.readInt32LE(18);
  const height = bmp.readInt32LE(22);
  assert.deepEqual([frame.width, frame.height], [width, height]);
  assert.equal(frame.indices.length, width * height);
  for (let row = 0; row < height; ++row) {
    const from = 1078 + (height - 1 - row) * width;
    assert.ok(Buffer.from(frame.indices.subarray(row * width, (row + 1) * width))
      .equals(bmp.subarray(from, from + width)), `frame ${number}: row ${row} of the indices`);
  }
  for (let colour = 0; colour < 256; ++colour) {
    const table = bmp.subarray(54 + 4 * colour, 54 + 4 * colour + 3);  // blue, green, red
    assert.deepEqual(Array.from(frame.palette.subarray(3 * colour, 3 * colour + 3)),
      [table[2], table[1], table[0]], `frame ${number}: colour ${colour}`);
  }
}

const example = path.join(examplesDir, "demo.cvt");
const damagedDir = path.join(work, "damaged-containers");
execFileSync(path.join(nativeDir, "tests", "support", "make_container"), ["damaged", damagedDir]);
const containers = [example, ...fs.readdirSync(damagedDir).sort().map((name) => path.join(damagedDir, name))];

describe("against the command", () => {
  for (const file of containers) {
    test(path.basename(file), async () => {
      const expected = commandResult(file);
      const bytes = fs.readFileSync(file);
      let converted;
      try {
        converted = await brelk.convert(bytes, { name: expected.name });
      } catch (error) {
        assert.ok(error instanceof brelk.BrelkError && error instanceof Error, String(error));
        converted = error;
        assert.equal(error.message, expected.line);
        assert.match(error.status, /^[A-Z_]+$/);
        assert.notEqual(error.status, "OK");
        if (error.status === "ID_ERROR") {
          assert.equal(error.frame, error.frames.length - 1);
          assert.equal(error.frames.at(-1).complete, false);
        }
      }
      assert.equal(converted.line, expected.line);
      assert.equal(converted.frames.length, expected.pictures.length);
      converted.frames.forEach((frame, n) => assertFrameIs(frame, expected.pictures[n], n));
      // frames(), suspended at each frame, ends the same way.
      let streamed = 0;
      try {
        for await (const frame of brelk.frames(bytes, { name: expected.name })) {
          assertFrameIs(frame, expected.pictures[streamed], streamed);
          ++streamed;
        }
        assert.equal(expected.line, `${expected.name}.cvt:`);
      } catch (error) {
        assert.ok(error instanceof brelk.BrelkError, String(error));
        assert.equal(error.line, expected.line);
        assert.equal(error.frames.length, 0, "frames() keeps no frame it yielded");
      }
      assert.equal(streamed, expected.pictures.length);
      if (converted instanceof Error) return;
      assert.equal(converted.status, "OK");
      assert.ok(converted.frames.every((frame) => frame.complete));
    });
  }
});

describe("frames()", () => {
  test("yields the example's frames one by one, as convert makes them", async () => {
    const expected = commandResult(example);
    let n = 0;
    for await (const frame of brelk.frames(fs.readFileSync(example).buffer)) {
      assertFrameIs(frame, expected.pictures[n], n);
      ++n;
    }
    assert.equal(n, expected.pictures.length);
  });

  test("throws the failure after the frames made before it", async () => {
    const file = containers.find((name) => path.basename(name) === "bad_block_id.cvt");
    const numbers = [];
    await assert.rejects(async () => {
      for await (const frame of brelk.frames(fs.readFileSync(file), { name: "bad" })) numbers.push(frame.number);
    }, (error) => error instanceof brelk.BrelkError && error.status === "ID_ERROR" &&
      error.line === "bad.cvt:ID error!" && error.frame === numbers.at(-1) &&
      error.frames.length === 0);
    assert.ok(numbers.length > 0);
  });
});

// The package again, its compiled module watched: how many frames the
// library has made (handed to the package) and how many of the package's
// allocations in the module's memory are still held.
function watchedPackage() {
  const source = fs.readFileSync(path.join(packageDir, "index.js"), "utf8");
  const made = "const brelk = brelkInterface(createBrelkModule, ";
  assert.ok(source.includes(made), "index.js makes its interface otherwise");
  const file = path.join(work, "watched.mjs");
  fs.writeFileSync(file, source.replace(made, "const brelk = brelkInterface(globalThis.watchBrelkModule(createBrelkModule), "));
  const watch = { made: 0, held: 0 };
  globalThis.watchBrelkModule = (create) => async () => {
    const module = await create();
    // The module's own code binds these on first use, through the same
    // properties: that sets what the counting ones call.
    let { _malloc: malloc, _free: free } = module;
    Object.defineProperty(module, "_malloc", {
      get: () => (size) => {
        ++watch.held;
        return malloc(size);
      },
      set: (bound) => {
        malloc = bound;
      },
    });
    Object.defineProperty(module, "_free", {
      get: () => (address) => {
        --watch.held;
        free(address);
      },
      set: (bound) => {
        free = bound;
      },
    });
    let onFrame = null;
    Object.defineProperty(module, "onFrame", {
      get: () => onFrame,
      set: (handle) => {
        onFrame = handle === null ? null : (...frame) => {
          ++watch.made;
          return handle(...frame);
        };
      },
    });
    return module;
  };
  return import(pathToFileURL(file).href).then((watched) => ({ watched, watch }));
}

// Lets every promise settled so far run its reactions (a conversion that
// could go on does so).
const settle = () => new Promise((resolve) => setImmediate(resolve));

describe("frames() one at a time", { timeout: 20000 }, async () => {
  const { watched, watch } = await watchedPackage();
  const bytes = fs.readFileSync(example);
  const expected = commandResult(example);

  test("makes each frame only when the consumer asks for it", async () => {
    watch.made = 0;
    const madeWhenSeen = [];
    for await (const frame of watched.frames(bytes)) {
      await settle();
      madeWhenSeen.push(watch.made);
      assertFrameIs(frame, expected.pictures[frame.number], frame.number);
    }
    assert.deepEqual(madeWhenSeen, [1, 2, 3, 4, 5]);
    assert.equal(watch.held, 0, "the conversion left memory allocated");
  });

  test("leaving the loop early ends the conversion and frees its memory", async () => {
    watch.made = 0;
    for await (const frame of watched.frames(bytes)) {
      if (frame.number === 1) break;
    }
    assert.equal(watch.made, 2);
    assert.equal(watch.held, 0, "the stopped conversion left memory allocated");
    const converted = await watched.convert(bytes);
    assert.equal(converted.frames.length, 5, "the next conversion is whole");
  });

  test("an exception in the loop ends the conversion the same way", async () => {
    await assert.rejects(async () => {
      for await (const frame of watched.frames(bytes)) {
        if (frame.number === 2) throw new SyntaxError("enough");
      }
    }, SyntaxError);
    assert.equal(watch.held, 0);
    assert.equal((await watched.convert(bytes)).frames.length, 5);
  });

  test("a second conversion waits until the iteration before it has ended", async () => {
    const first = watched.frames(bytes, { name: "first" });
    const second = watched.frames(bytes, { name: "second" });
    assert.equal((await first.next()).value.number, 0);
    watch.made = 0;
    const secondsFirst = second.next();
    const converted = watched.convert(bytes, { name: "third" });
    let settled = false;
    secondsFirst.then(() => {
      settled = true;
    });
    await settle();
    assert.equal(watch.made, 0, "the second iteration began while the first was suspended");
    assert.equal(settled, false);
    const rest = [];
    for (let next = await first.next(); !next.done; next = await first.next()) rest.push(next.value.number);
    assert.deepEqual(rest, [1, 2, 3, 4]);
    const frame = (await secondsFirst).value;
    assertFrameIs(frame, expected.pictures[0], 0);
    await second.return();
    assert.equal((await converted).line, "third.cvt:");
    assert.equal(watch.held, 0);
  });

  test("a failure after some frames comes after them and keeps none", async () => {
    const yielded = [];
    await assert.rejects(async () => {
      for await (const frame of watched.frames(bytes, { name: "hero", maxOutputBytes: 45000 })) {
        yielded.push(frame);
      }
    }, (error) => {
      assert.ok(error instanceof watched.BrelkError);
      assert.equal(error.status, "OUTPUT_TOO_LARGE");
      assert.equal(error.line, "hero.cvt:output too large![hero2.bmp]");
      assert.equal(error.frame, 2);
      assert.equal(error.frames.length, 0);
      return true;
    });
    assert.deepEqual(yielded.map((frame) => frame.number), [0, 1]);
    assert.equal(watch.held, 0);
  });

  test("options refused before the first frame let the next conversion in", async () => {
    await assert.rejects(watched.frames(bytes, { maxCanvasPixels: -1 }).next(), RangeError);
    await assert.rejects(watched.frames("demo.cvt").next(), TypeError);
    assert.equal((await watched.convert(bytes)).frames.length, 5);
  });
});

describe("options and failures", () => {
  const bytes = fs.readFileSync(example);
  // The example's frames: 128 x 128, 152 x 144, 268 x 158, 384 x 88, 48 x 43.
  const cases = [
    { what: "a canvas limit below the third frame", options: { maxCanvasPixels: 40000 },
      status: "CANVAS_TOO_LARGE", frame: 2, line: "hero.cvt:canvas too large![hero2.bmp]" },
    { what: "an output budget the third frame passes", options: { maxOutputBytes: 45000 },
      status: "OUTPUT_TOO_LARGE", frame: 2, line: "hero.cvt:output too large![hero2.bmp]" },
  ];
  for (const { what, options, status, frame, line } of cases) {
    test(what, async () => {
      const expected = commandResult(example);
      await assert.rejects(brelk.convert(bytes, { name: "art/hero.x", ...options }), (error) => {
        assert.equal(error.status, status);
        assert.equal(error.frame, frame);
        assert.equal(error.line, line.replace(/hero/g, "art/hero"));
        assert.equal(error.frames.length, frame);
        error.frames.forEach((made, n) => assertFrameIs(made, expected.pictures[n], n));
        return true;
      });
    });
  }

  test("limits at or above the command's change nothing", async () => {
    const converted = await brelk.convert(bytes, { maxCanvasPixels: 2 ** 40, maxOutputBytes: 2 ** 40 });
    assert.equal(converted.frames.length, 5);
    assert.equal(converted.line, "container.cvt:");
  });

  test("limits that are not positive whole numbers are refused", async () => {
    for (const value of [0, -1, 1.5, "1000", NaN]) {
      await assert.rejects(brelk.convert(bytes, { maxCanvasPixels: value }), RangeError);
      await assert.rejects(brelk.convert(bytes, { maxOutputBytes: value }), RangeError);
    }
    await assert.rejects(brelk.convert("demo.cvt"), TypeError);
  });

  test("a Blob converts as its bytes do, named by its name when it is a File", async () => {
    const converted = await brelk.convert(new File([bytes], "hero.a.cvt"));
    assert.equal(converted.line, "hero.cvt:");
    assert.equal(converted.frames.length, 5);
  });

  test("a Blob whose bytes cannot all be read is the command's file open error", async () => {
    class ShortBlob extends Blob {
      slice(start, end) {
        return super.slice(start, Math.min(end, 100));
      }
    }
    await assert.rejects(brelk.convert(new ShortBlob([bytes]), { name: "gone" }),
      (error) => error.status === "FILE_OPEN_ERROR" && error.line === "file open error![gone.cvt]" &&
        error.frame === -1 && error.frames.length === 0);
  });

  test("an exception from onFrame stops the conversion and reaches the caller", async () => {
    const seen = [];
    await assert.rejects(brelk.convert(bytes, {
      onFrame(frame) {
        seen.push(frame.number);
        if (frame.number === 1) throw new SyntaxError("enough");
      },
    }), SyntaxError);
    assert.deepEqual(seen, [0, 1]);
    assert.equal((await brelk.convert(bytes)).frames.length, 5, "the next conversion is whole");
  });

  test("version is the package's", () => {
    assert.match(brelk.version, /^\d+\.\d+\.\d+$/);
    assert.equal(brelk.version, packageJson.version);
  });
});

// The JavaScript package as a program that installed it uses it: copied
// into a folder where `npm install ./brelk-VERSION.tgz` put it, it converts
// the example and compares each frame with the command's picture.
//
//   node installed_package.mjs EXAMPLE.cvt FOLDER_OF_THE_COMMANDS_PICTURES
import fs from "node:fs";
import path from "node:path";
import { convert, version } from "brelk";

const [container, pictures] = process.argv.slice(2);
const { line, frames } = await convert(fs.readFileSync(container), { name: path.basename(container) });
const base = path.basename(container, ".cvt");
for (const frame of frames) {
  const picture = path.join(pictures, base + (frame.number > 0 ? frame.number : "") + ".bmp");
  if (!fs.readFileSync(picture).equals(frame.bmp)) throw new Error(`${picture} differs from the package's frame`);
}
if (line !== base + ".cvt:" || frames.length !== 5) throw new Error(`the package says ${line}, ${frames.length} frames`);
console.log(`brelk ${version}, installed from its tarball: ${line} ${frames.length} frames, the command's bytes`);

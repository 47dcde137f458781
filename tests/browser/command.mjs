// The command's view of a container, for the tests of the page and of the
// JavaScript package: `brelk NAME` run on a copy of `file` as NAME.cvt in
// folder/NAME, its line (without the line break) and the pictures it wrote,
// in frame order.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

export function runCommand(brelk, folder, file) {
  const name = path.basename(file).replace(/\..*$/, "");
  const where = path.join(folder, name);
  fs.mkdirSync(where, { recursive: true });
  if (path.dirname(file) !== where) fs.copyFileSync(file, path.join(where, name + ".cvt"));
  let line;
  try {
    line = execFileSync(brelk, [name], { cwd: where, encoding: "latin1" });
  } catch (error) {
    line = error.stdout;
  }
  const pictures = [];
  for (let n = 0; n < 100; ++n) {
    const picture = path.join(where, name + (n > 0 ? n : "") + ".bmp");
    if (!fs.existsSync(picture)) break;
    pictures.push(picture);
  }
  return { name, line: line.replace(/\n$/, ""), pictures };
}

// The package's declarations as a TypeScript program sees them, after
// `npm install ./brelk-VERSION.tgz`: checked with tsc --noEmit --strict.
import { BrelkError, convert, frames, version, type Frame, type Status } from "brelk";

async function sizes(bytes: Uint8Array): Promise<string[]> {
  const seen: string[] = [version];
  try {
    const converted = await convert(bytes, { name: "hero", maxCanvasPixels: 1 << 20 });
    const line: string = converted.line;
    seen.push(line, ...converted.frames.map((frame: Frame) => `${frame.width}x${frame.height}`));
  } catch (error) {
    if (!(error instanceof BrelkError)) throw error;
    const status: Status = error.status;
    seen.push(status, error.line, String(error.frame), String(error.frames.length));
  }
  for await (const frame of frames(bytes.buffer)) seen.push(String(frame.indices.length + frame.palette.length));
  await convert(new Blob([bytes]), { onFrame: (view) => seen.push(String(view.bmp.length)) });
  return seen;
}

export default sizes;

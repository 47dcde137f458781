// brelk for JavaScript: converts a .cvt container into one 8-bit BMP picture
// a frame, byte for byte what the `brelk` command writes.

/** The container's bytes: a Blob (or File) is read in parts, never whole. */
export type ContainerBytes = Uint8Array | ArrayBuffer | Blob;

/** The status names of the C library (brelk_status without BRELK_). */
export type Status =
  | "OK" | "TABLE_NOT_FOUND" | "ID_ERROR" | "CANVAS_TOO_LARGE" | "DRAWING_TOO_LARGE"
  | "OUTPUT_TOO_LARGE" | "FILE_TOO_LARGE" | "OUT_OF_MEMORY" | "FILE_OPEN_ERROR"
  | "FILE_CREATE_ERROR" | "FILE_WRITE_ERROR" | "STOPPED" | "INVALID_ARGUMENT";

export interface Frame {
  /** 0 for NAME.bmp, n for NAMEn.bmp. */
  number: number;
  /** The canvas in pixels; the width a multiple of 4; 0 x 0 for an empty frame. */
  width: number;
  height: number;
  /** The picture file, byte for byte what the command writes: 1078 + width x height bytes. */
  bmp: Uint8Array;
  /** width x height palette indices, top row first. */
  indices: Uint8Array;
  /** 256 colours, 3 bytes each: red, green, blue. */
  palette: Uint8Array;
  /** false for the picture of a frame a bad page block ID stopped. */
  complete: boolean;
}

/** A frame as `onFrame` sees it: views into the converter's memory, valid only during the call. */
export interface FrameView {
  number: number;
  width: number;
  height: number;
  bmp: Uint8Array;
  palette: Uint8Array;
  complete: boolean;
}

export interface Options {
  /** The container's name as the command takes its argument ("art/hero", "hero.cvt"):
   * it makes the line. A File's own name by default, else "container". */
  name?: string;
  /** Lowers the canvas limit of 2^28 pixels; a larger value counts as it. */
  maxCanvasPixels?: number;
  /** Lowers the output budget of 1 GiB of pictures; a larger value counts as it. */
  maxOutputBytes?: number;
}

export interface ConvertOptions extends Options {
  /** Each frame as it is made, instead of keeping it: then `frames` stays empty. */
  onFrame?: (frame: FrameView) => void;
}

export interface Converted {
  status: "OK";
  /** The command's line, without its line break: "NAME.cvt:". */
  line: string;
  frames: Frame[];
}

export class BrelkError extends Error {
  /** The C status name, e.g. "ID_ERROR". */
  status: Status;
  /** The frame the status is about, -1 for none. */
  frame: number;
  /** The frames converted before the failure, the partial one of an ID error included
   * (empty from frames(), which keeps none). */
  frames: Frame[];
  /** The command's line for the container's name, e.g. "hero.cvt:ID error!". */
  line: string;
}

/** Converts the container; a failure rejects with a BrelkError. */
export function convert(bytes: ContainerBytes, options?: ConvertOptions): Promise<Converted>;

/** The frames one at a time: each is made when the loop asks for it, and leaving the loop
 * stops the conversion. A failure is thrown (a BrelkError whose `frames` is empty: none is kept)
 * after the frames made before it. Conversions take turns: any other call waits until the
 * iteration has ended. */
export function frames(bytes: ContainerBytes, options?: Options): AsyncGenerator<Frame, void, undefined>;

/** The project's version, "MAJOR.MINOR.PATCH". */
export const version: string;

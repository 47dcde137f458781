// Every limit brelk sets on what a container may ask for, in one place.
//
// The container's own rules (100 frames, 16 table addresses, 128 x 128
// pages) live in layout.hpp; these are the bounds that keep a damaged or
// hostile container from costing more than a real one. convert_container
// enforces them for every caller; ConversionOptions may only lower them.
#pragma once

#include <cstdint>

namespace brelk {

// File offsets are signed 32-bit, so no larger container can be addressed.
inline constexpr std::int64_t kMaxContainerBytes = 0x7FFFFFFF;

// Largest canvas converted, in pixels: 16384 x 16384, a 256 MiB bitmap at
// one byte a pixel.
inline constexpr std::int64_t kMaxCanvasPixels = std::int64_t{1} << 28;

// Most bitmap bytes one run writes, headers included: 1 GiB. A container of
// a few kilobytes can name 100 canvases of 256 MiB each; the budget keeps
// such a run to about a second of writing, far above what real containers
// make (their frames are screen-sized, well under 1 MiB each).
inline constexpr std::int64_t kMaxOutputBytes = std::int64_t{1} << 30;

// Most memory a bitmap buffer keeps beyond the bitmap it grows for: 4 MiB.
// It grows with a quarter to spare, up to this, as canvases of a container
// differ a little in size from frame to frame, and each growth frees the
// buffer and makes it anew (every page of it touched afresh).
inline constexpr std::int64_t kMaxBitmapSpareBytes = std::int64_t{4} << 20;

// Most drawing work of one frame, in canvas pixels its pieces visit (after
// clipping to the page and the canvas): one whole page per piece, plus an
// allowance of 256 pages. A piece cut from inside its page (u + width and
// v + height within 128) visits at most the page's 16,384 pixels, so a frame
// of such pieces never reaches the bound, however many there are and however
// often they overlap. A hostile piece can visit some 4 million pixels (32,764
// wide, reading on through the page row after row); the bound keeps the
// drawing proportional to the piece records in the file.
inline constexpr std::int64_t kDrawingWorkPerPiece = std::int64_t{1} << 14;
inline constexpr std::int64_t kDrawingWorkAllowance = std::int64_t{1} << 22;

// Drawing work allowed for a frame of `piece_count` pieces.
inline constexpr std::int64_t max_drawing_work(std::int64_t piece_count) {
  return kDrawingWorkPerPiece * piece_count + kDrawingWorkAllowance;
}

}  // namespace brelk

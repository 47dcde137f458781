// Placing a frame's pieces on its canvas, and reading the frame's palette.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "container/byte_reader.hpp"
#include "container/entry_walk.hpp"

namespace brelk {

// 256 colour words: bits 0-4 red, 5-9 green, 10-14 blue, bit 15 ignored.
// All 0 when the run starts; a short read keeps what the last frame left.
struct Palette {
  std::array<std::uint16_t, 256> colours{};
};

struct FrameLayout {
  std::int32_t width = 0;  // a multiple of 4
  std::int32_t height = 0;
  // The layout is computed on 16-bit values. When a shifted position, an edge
  // or the rounded width does not fit in 16 bits, the frame has no canvas that
  // agrees with its pieces; such a frame is refused (see canvas_is_allowed).
  bool overflows_16_bits = false;
};

// Largest canvas converted, in pixels: admits 8192 x 8192 many times over and
// keeps a frame's bitmap (one byte a pixel) at 256 MiB at most.
inline constexpr std::int64_t kMaxCanvasPixels = std::int64_t{1} << 28;

// Moves the pieces so that the least x and y (or 0) become 0, and gives the
// canvas: right edge rounded up to a multiple of 4, bottom edge as it is.
FrameLayout layout_frame(std::span<PieceRecord> pieces);

// True when the frame fits 16 bits and its canvas has at most `max_pixels`.
bool canvas_is_allowed(const FrameLayout& layout, std::int64_t max_pixels = kMaxCanvasPixels);

// Reads palette `palette_number` of the first piece's palette block. Bytes the
// container does not supply keep what the palette held.
void read_frame_palette(ByteReader& input, const PieceRecord& first_piece, Palette& palette);

}  // namespace brelk

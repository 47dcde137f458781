// Placing a frame's pieces on its canvas.
#pragma once

#include <cstdint>
#include <span>

#include "container/layout.hpp"
#include "container/limits.hpp"

namespace brelk {

struct FrameLayout {
  std::int32_t width = 0;  // a multiple of 4
  std::int32_t height = 0;
  // The layout is computed on 16-bit values. When a shifted position, an edge
  // or the rounded width does not fit in 16 bits, the frame has no canvas that
  // agrees with its pieces; such a frame is refused (see canvas_is_allowed).
  bool overflows_16_bits = false;
};

// Moves the pieces so that the least x and y (or 0) become 0, and gives the
// canvas: right edge rounded up to a multiple of 4, bottom edge as it is.
FrameLayout layout_frame(std::span<PieceRecord> pieces);

// True when the frame fits 16 bits and its canvas has at most `max_pixels`.
bool canvas_is_allowed(const FrameLayout& layout, std::int64_t max_pixels = kMaxCanvasPixels);

}  // namespace brelk

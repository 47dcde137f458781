// Piece positions on the canvas and the canvas size (frame_layout.hpp).
#include "picture/frame_layout.hpp"

#include <algorithm>
#include <limits>

namespace brelk {

namespace {

constexpr std::int32_t kInt16Max = std::numeric_limits<std::int16_t>::max();

}  // namespace

FrameLayout layout_frame(std::span<PieceRecord> pieces) {
  std::int32_t left = 0;
  std::int32_t top = 0;
  // Both minimums start at 0, so only negative positions shift the frame: x of -10 and 20 become 0
  // and 30, while 5 and 20 stay and keep the empty margin.
  for (const PieceRecord& piece : pieces) {
    left = std::min<std::int32_t>(left, piece.x);
    top = std::min<std::int32_t>(top, piece.y);
  }
  FrameLayout layout;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  for (PieceRecord& piece : pieces) {
    // Exact 32-bit sums; any that leaves the 16-bit range marks the frame.
    const std::int32_t x = piece.x - left;
    const std::int32_t y = piece.y - top;
    const std::int32_t right_edge = x + piece.width;
    const std::int32_t bottom_edge = y + piece.height;
    // Only the upper limit needs a test, since subtracting the minimum leaves no position below 0.
    if (x > kInt16Max || y > kInt16Max || right_edge > kInt16Max || bottom_edge > kInt16Max) {
      layout.overflows_16_bits = true;
    }
    piece.x = static_cast<std::int16_t>(x);
    piece.y = static_cast<std::int16_t>(y);
    right = std::max(right, right_edge);
    bottom = std::max(bottom, bottom_edge);
  }
  // Rounds up to whole 4-byte BMP rows: 5 becomes 8, and 8 stays 8.
  layout.width = (right + 3) & ~3;
  layout.height = bottom;
  // Tested again after rounding: a right edge of 32765 fits, but its width becomes 32768.
  if (layout.width > kInt16Max) layout.overflows_16_bits = true;
  return layout;
}

bool canvas_is_allowed(const FrameLayout& layout, std::int64_t max_pixels) {
  return !layout.overflows_16_bits && std::int64_t{layout.width} * layout.height <= max_pixels;
}

}  // namespace brelk

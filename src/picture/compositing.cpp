#include "picture/compositing.hpp"

#include <algorithm>

#include "picture/row_blend.hpp"

namespace brelk {

namespace {

// Floor division for the row bounds of a piece (the divisor is positive).
std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  return quotient * divisor > value ? quotient - 1 : quotient;
}

// Calls `visit(source, target, count)` for every row span of the piece that
// is drawn: `count` page bytes from page index `source` onto the canvas from
// pixel index `target`. Rows j whose page bytes (v + j) * 128 + u + k,
// 0 <= k < width, reach into the page at all, and whose canvas row
// height - 1 - y - j lies on the canvas; within a row, only the bytes inside
// the page and on the canvas. Page bytes outside the page are transparent.
template <typename Visit>
void for_each_span(std::int32_t width, std::int32_t height, const PieceRecord& piece,
                   Visit&& visit) {
  if (piece.width <= 0 || piece.height <= 0) return;
  const std::int64_t u = piece.u;
  const std::int64_t v = piece.v;
  const std::int64_t x = piece.x;
  const std::int64_t y = piece.y;
  const std::int64_t piece_width = piece.width;
  const std::int64_t first_row =
      std::max<std::int64_t>({0, -y, floor_div(-piece_width - u, kPageSide) + 1 - v});
  const std::int64_t last_row = std::min<std::int64_t>(
      {piece.height - 1, height - 1 - y, floor_div(kPageBytes - 1 - u, kPageSide) - v});
  for (std::int64_t j = first_row; j <= last_row; ++j) {
    const std::int64_t source = (v + j) * kPageSide + u;
    const std::int64_t begin = std::max<std::int64_t>({0, -source, -x});
    const std::int64_t end = std::min<std::int64_t>({piece_width, kPageBytes - source, width - x});
    if (begin >= end) continue;
    visit(source + begin, (height - 1 - y - j) * width + x + begin, end - begin);
  }
}

}  // namespace

void draw_piece(std::span<std::uint8_t> canvas, std::int32_t width, std::int32_t height,
                const PieceRecord& piece, PageView page) {
  for_each_span(
      width, height, piece, [&](std::int64_t source, std::int64_t target, std::int64_t count) {
        blend_row(page.data() + source, canvas.data() + target, static_cast<std::size_t>(count));
      });
}

std::int64_t drawing_work(std::int32_t width, std::int32_t height,
                          std::span<const PieceRecord> pieces) {
  std::int64_t work = 0;
  for (const PieceRecord& piece : pieces) {
    for_each_span(width, height, piece,
                  [&work](std::int64_t, std::int64_t, std::int64_t count) { work += count; });
  }
  return work;
}

bool draw_pieces(std::span<std::uint8_t> canvas, std::int32_t width, std::int32_t height,
                 std::span<const PieceRecord> pieces, std::span<const std::uint8_t> container,
                 PageStore& pages) {
  for (const PieceRecord& piece : pieces) {
    const auto page = load_page(container, piece.page_offset, pages);
    if (!page) return false;
    draw_piece(canvas, width, height, piece, *page);
  }
  return true;
}

}  // namespace brelk

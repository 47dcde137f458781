// Drawing the pieces onto the canvas and counting the drawing work (compositing.hpp).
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

// Calls `visit(source, target, count, rows)` for every run of rows of the
// piece that is drawn: `rows` rows of `count` page bytes, the first from page
// index `source` onto the canvas from pixel index `target`, each next row
// 128 bytes on in the page and `width` pixels back on the canvas (the frame's
// next row down is stored before it). Rows j whose page bytes
// (v + j) * 128 + u + k, 0 <= k < width, reach into the page at all, and
// whose canvas row height - 1 - y - j lies on the canvas; within a row, only
// the bytes inside the page and on the canvas. Page bytes outside the page
// are transparent.
//
// The canvas clips every row alike; only rows that start before the page or
// run past its end are cut differently, and those are the first and last few
// rows. The rows between share one span and are visited as one run.
template <typename Visit>
void for_each_run(std::int32_t width, std::int32_t height, const PieceRecord& piece,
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
  // Visits `rows` rows from row j on; they are cut as row j is.
  const auto visit_rows = [&](std::int64_t j, std::int64_t rows) {
    const std::int64_t source = (v + j) * kPageSide + u;
    const std::int64_t begin = std::max<std::int64_t>({0, -source, -x});
    const std::int64_t end = std::min<std::int64_t>({piece_width, kPageBytes - source, width - x});
    if (begin < end) {
      visit(source + begin, (height - 1 - y - j) * width + x + begin, end - begin, rows);
    }
  };
  // The rows wholly inside the page: (v + j) * 128 + u >= 0 and
  // (v + j) * 128 + u + width <= 16384.
  const std::int64_t whole_first = std::max(first_row, -floor_div(u, kPageSide) - v);
  const std::int64_t whole_last =
      std::min(last_row, floor_div(kPageBytes - piece_width - u, kPageSide) - v);
  if (whole_first > whole_last) {
    for (std::int64_t j = first_row; j <= last_row; ++j) visit_rows(j, 1);
    return;
  }
  for (std::int64_t j = first_row; j < whole_first; ++j) visit_rows(j, 1);
  visit_rows(whole_first, whole_last - whole_first + 1);
  for (std::int64_t j = whole_last + 1; j <= last_row; ++j) visit_rows(j, 1);
}

}  // namespace

void draw_piece(std::span<std::uint8_t> canvas, std::int32_t width, std::int32_t height,
                const PieceRecord& piece, PageView page) {
  for_each_run(
      width, height, piece,
      [&](std::int64_t source, std::int64_t target, std::int64_t count, std::int64_t rows) {
        blend_rows(page.data() + source, canvas.data() + target, static_cast<std::size_t>(count),
                   static_cast<std::size_t>(rows), static_cast<std::size_t>(width));
      });
}

std::int64_t drawing_work(std::int32_t width, std::int32_t height,
                          std::span<const PieceRecord> pieces) {
  std::int64_t work = 0;
  for (const PieceRecord& piece : pieces) {
    for_each_run(width, height, piece,
                 [&work](std::int64_t, std::int64_t, std::int64_t count, std::int64_t rows) {
                   work += count * rows;
                 });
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

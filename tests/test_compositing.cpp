#include "picture/compositing.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/container_builder.hpp"

namespace brelk {
namespace {

using testing::Bytes;
using testing::Page;

PieceRecord piece_of(int x, int y, int width, int height, int u = 0, int v = 0,
                     std::int32_t page_offset = 0) {
  PieceRecord piece;
  piece.x = static_cast<std::int16_t>(x);
  piece.y = static_cast<std::int16_t>(y);
  piece.width = static_cast<std::int16_t>(width);
  piece.height = static_cast<std::int16_t>(height);
  piece.u = static_cast<std::int16_t>(u);
  piece.v = static_cast<std::int16_t>(v);
  piece.page_offset = page_offset;
  return piece;
}

TEST(DrawPieces, RowsAreStoredBottomFirstAndZeroIsTransparent) {
  Page page{};
  page[0] = 5;
  page[128 + 1] = 7;
  const testing::PageBlocks pages = testing::page_blocks({testing::raw_page_block(page)});
  std::vector<std::uint8_t> canvas(4 * 2, 0);
  const PieceRecord pieces[] = {piece_of(0, 0, 2, 2)};
  PageStore store;
  draw_pieces(canvas, 4, 2, pieces, pages.bytes, store);
  // Bitmap byte 1078 + 4 is the top row's first pixel, 1078 + 1 the bottom row's second.
  EXPECT_EQ(canvas, (std::vector<std::uint8_t>{0, 7, 0, 0, 5, 0, 0, 0}));
}

TEST(DrawPieces, LaterPiecesCoverEarlierOnesOnlyWhereNotZero) {
  Page first{};
  first.fill(3);
  Page second{};
  second[1] = 9;  // row 0, column 1
  const testing::PageBlocks pages =
      testing::page_blocks({testing::raw_page_block(first), testing::raw_page_block(second)});
  std::vector<std::uint8_t> canvas(4, 0);
  const PieceRecord pieces[] = {piece_of(0, 0, 3, 1, 0, 0, pages.offsets[0]),
                                piece_of(1, 0, 3, 1, 0, 0, pages.offsets[1])};
  PageStore store;
  draw_pieces(canvas, 4, 1, pieces, pages.bytes, store);
  EXPECT_EQ(canvas, (std::vector<std::uint8_t>{3, 3, 9, 0}));
}

TEST(DrawPieces, SourcesWrapIntoTheNextPageRowAndOutsideThePageAreTransparent) {
  Page page{};
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(1 + i % 251);
  const testing::PageBlocks pages = testing::page_blocks({testing::raw_page_block(page)});
  struct Case {
    const char* what;
    PieceRecord piece;
    std::vector<int> sources;  // page index drawn at each canvas column, -1: none
  };
  const Case cases[] = {
      {"u + width above 128", piece_of(0, 0, 4, 1, 126, 0), {126, 127, 128, 129}},
      {"before the page", piece_of(0, 0, 4, 1, -2, 0), {-1, -1, 0, 1}},
      {"past the page", piece_of(0, 0, 4, 1, 126, 127), {16382, 16383, -1, -1}},
      {"row far below", piece_of(0, 0, 4, 1, 0, 500), {-1, -1, -1, -1}},
      {"negative v", piece_of(0, 0, 4, 1, 130, -1), {2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> canvas(4, 0);
    const PieceRecord pieces[] = {c.piece};
    PageStore store;
    draw_pieces(canvas, 4, 1, pieces, pages.bytes, store);
    for (std::size_t k = 0; k < 4; ++k) {
      const int source = c.sources[k];
      EXPECT_EQ(canvas[k], source < 0 ? 0 : page[static_cast<std::size_t>(source)])
          << c.what << " column " << k;
    }
  }
}

TEST(DrawPieces, BadBlockIdsStopAfterTheEarlierPieces) {
  Page page{};
  page.fill(4);
  const testing::PageBlocks pages =
      testing::page_blocks({testing::raw_page_block(page), testing::raw_page_block(page, 1)});
  const std::int32_t good = pages.offsets[0];
  const std::int32_t bad = pages.offsets[1];
  const auto size = static_cast<std::int32_t>(pages.bytes.size());
  for (const std::int32_t offset : {bad, size, size - 1, -1, -100000}) {
    std::vector<std::uint8_t> canvas(4, 0);
    // The empty piece still loads its page, so its bad ID stops the frame.
    const PieceRecord pieces[] = {piece_of(0, 0, 1, 1, 0, 0, good),
                                  piece_of(0, 0, 0, 0, 0, 0, offset),
                                  piece_of(0, 0, 4, 1, 0, 0, good)};
    PageStore store;
    EXPECT_FALSE(draw_pieces(canvas, 4, 1, pieces, pages.bytes, store)) << offset;
    EXPECT_EQ(canvas, (std::vector<std::uint8_t>{4, 0, 0, 0})) << offset;
  }
}

}  // namespace
}  // namespace brelk

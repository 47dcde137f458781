#include "picture/compositing.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "picture/row_blend.hpp"
#include "support/container_builder.hpp"

namespace brelk {
namespace {

using testing::Bytes;
using testing::Page;
using testing::piece_record;

TEST(DrawPieces, RowsAreStoredBottomFirstAndZeroIsTransparent) {
  Page page{};
  page[0] = 5;
  page[128 + 1] = 7;
  const testing::PageBlocks pages = testing::page_blocks({testing::raw_page_block(page)});
  std::vector<std::uint8_t> canvas(4 * 2, 0);
  const PieceRecord pieces[] = {piece_record(0, 0, 2, 2)};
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
  const PieceRecord pieces[] = {piece_record(0, 0, 3, 1, 0, 0, pages.offsets[0]),
                                piece_record(1, 0, 3, 1, 0, 0, pages.offsets[1])};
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
      {"u + width above 128", piece_record(0, 0, 4, 1, 126, 0), {126, 127, 128, 129}},
      {"before the page", piece_record(0, 0, 4, 1, -2, 0), {-1, -1, 0, 1}},
      {"past the page", piece_record(0, 0, 4, 1, 126, 127), {16382, 16383, -1, -1}},
      {"row far below", piece_record(0, 0, 4, 1, 0, 500), {-1, -1, -1, -1}},
      {"negative v", piece_record(0, 0, 4, 1, 130, -1), {2, 3, 4, 5}},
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
    const PieceRecord pieces[] = {piece_record(0, 0, 1, 1, 0, 0, good),
                                  piece_record(0, 0, 0, 0, 0, 0, offset),
                                  piece_record(0, 0, 4, 1, 0, 0, good)};
    PageStore store;
    EXPECT_FALSE(draw_pieces(canvas, 4, 1, pieces, pages.bytes, store)) << offset;
    EXPECT_EQ(canvas, (std::vector<std::uint8_t>{4, 0, 0, 0})) << offset;
  }
}

// The drawing as the container format describes it, pixel by pixel: page
// byte (v + j) x 128 + u + k onto canvas column x + k of frame row y + j,
// where it is in the page, on the canvas and not 0. Returns the pixels
// visited (in the page and on the canvas).
std::int64_t draw_pixel_by_pixel(std::vector<std::uint8_t>& canvas, std::int32_t width,
                                 std::int32_t height, const PieceRecord& piece, const Page& page) {
  std::int64_t visited = 0;
  for (std::int64_t j = 0; j < piece.height; ++j) {
    for (std::int64_t k = 0; k < piece.width; ++k) {
      const std::int64_t source = (piece.v + j) * 128 + piece.u + k;
      const std::int64_t column = piece.x + k;
      const std::int64_t row = height - 1 - piece.y - j;
      if (source < 0 || source >= kPageBytes || column < 0 || column >= width || row < 0 ||
          row >= height) {
        continue;
      }
      ++visited;
      const std::uint8_t index = page[static_cast<std::size_t>(source)];
      if (index != 0) canvas[static_cast<std::size_t>(row * width + column)] = index;
    }
  }
  return visited;
}

// Pieces of every kind: inside the page, reading on past a page row, before
// and past the page, partly or wholly off the canvas, empty, and hostile
// widths that read on through the page row after row.
TEST(DrawPieces, RunsOfRowsDrawAndCountWhatThePixelByPixelDrawingDoes) {
  Page page{};
  std::mt19937 random(17);
  for (std::uint8_t& index : page)
    index = random() % 3 == 0 ? 0 : static_cast<std::uint8_t>(random());
  const auto in = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  constexpr std::int32_t kWidth = 96;
  constexpr std::int32_t kHeight = 80;
  std::vector<PieceRecord> pieces = {piece_record(0, 0, 128, 128),
                                     piece_record(-20, -30, 128, 128, 0, 0),
                                     piece_record(5, 5, 40, 300, 100, -3),
                                     piece_record(0, 0, 700, 90, -300, -2),
                                     piece_record(-600, 10, 2000, 60, 50, 120),
                                     piece_record(10, 10, 0, 20),
                                     piece_record(10, 10, 20, -1),
                                     piece_record(0, 0, 20, 20, 0, 126),
                                     piece_record(90, 75, 20, 20, 110, 0)};
  for (int i = 0; i < 400; ++i) {
    pieces.push_back(piece_record(in(-150, 120), in(-150, 100), in(-5, i % 4 == 0 ? 3000 : 200),
                                  in(-5, 300), in(-400, 200), in(-140, 140)));
  }
  std::vector<std::uint8_t> drawn(kWidth * kHeight);
  std::vector<std::uint8_t> expected(kWidth * kHeight);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const PieceRecord& piece = pieces[i];
    for (std::size_t p = 0; p < drawn.size(); ++p) {
      drawn[p] = expected[p] = static_cast<std::uint8_t>(p % 7);
    }
    const std::int64_t visited = draw_pixel_by_pixel(expected, kWidth, kHeight, piece, page);
    draw_piece(drawn, kWidth, kHeight, piece, page);
    const PieceRecord one[] = {piece};
    ASSERT_EQ(drawn, expected) << "piece " << i << " at " << piece.x << "," << piece.y << " size "
                               << piece.width << "x" << piece.height << " from " << piece.u << ","
                               << piece.v;
    ASSERT_EQ(drawing_work(kWidth, kHeight, one), visited) << "piece " << i;
  }
}

// Each row blend this processor runs (on x86 the baseline, AVX2 and AVX-512)
// gives the bytes of the plain loop, for every length and alignment, zero
// bytes and the canvas stride included.
TEST(RowBlend, EveryVariantGivesTheSameBytes) {
  const std::span<const RowBlendVariant> variants = row_blend_variants();
  ASSERT_FALSE(variants.empty());
  std::mt19937 random(18);
  std::vector<std::uint8_t> page(kPageBytes + 64);
  for (std::uint8_t& index : page)
    index = random() % 2 == 0 ? 0 : static_cast<std::uint8_t>(random());
  constexpr std::size_t kWidth = 300;
  constexpr std::size_t kRows = 9;
  std::vector<std::uint8_t> start(kWidth * kRows);
  for (std::uint8_t& index : start) index = static_cast<std::uint8_t>(random());
  for (std::size_t count = 0; count <= 130; ++count) {
    for (const std::size_t offset : {0u, 1u, 7u, 31u, 33u}) {
      std::vector<std::uint8_t> expected = start;
      const std::uint8_t* from = page.data() + offset;
      for (std::size_t r = 0; r < kRows; ++r) {
        for (std::size_t k = 0; k < count; ++k) {
          const std::uint8_t index = from[r * 128 + k];
          if (index != 0) expected[(kRows - 1 - r) * kWidth + offset + k] = index;
        }
      }
      for (const RowBlendVariant& variant : variants) {
        std::vector<std::uint8_t> canvas = start;
        variant.blend(from, canvas.data() + (kRows - 1) * kWidth + offset, count, kRows, kWidth);
        ASSERT_EQ(canvas, expected) << variant.name << " count " << count << " offset " << offset;
      }
    }
  }
  if (variants.size() < 2) GTEST_SKIP() << "only " << variants.front().name << " runs here";
}

}  // namespace
}  // namespace brelk

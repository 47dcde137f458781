/*
 * Checks how a frame's pieces become a canvas: layout_frame moves the pieces in place and returns
 * the size, then canvas_is_allowed accepts or refuses that result. One table holds layouts that
 * must pass, the other those refused for 16-bit overflow or for their pixel count.
 */
#include "picture/frame_layout.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/container_builder.hpp"

namespace brelk {
namespace {

using testing::piece_record;

TEST(LayoutFrame, ShiftsByTheMarginsAndRoundsTheWidthUp) {
  struct Case {
    const char* what;
    std::vector<PieceRecord> pieces;
    std::vector<std::pair<int, int>> positions;
    int width;
    int height;
  };
  // In the first case the smallest x and y, -5 and -3, shift everything by 5 and 3: the second
  // piece lands at 15, 3, its right edge 35 rounds up to 36, and the height is 3 + 8 = 11.
  // Positive margins cause no shift, and edges below zero leave the size at 0.
  const Case cases[] = {
      {"negative positions",
       {piece_record(-5, -3, 20, 8), piece_record(10, 0, 20, 8)},
       {{0, 0}, {15, 3}},
       36,
       11},
      {"blank strips left and top stay", {piece_record(4, 2, 10, 10)}, {{4, 2}}, 16, 12},
      {"width already a multiple of 4", {piece_record(0, 0, 32, 1)}, {{0, 0}}, 32, 1},
      {"zero width still sets the edge", {piece_record(50, 0, 0, 8)}, {{50, 0}}, 52, 8},
      {"zero height still sets the edge",
       {piece_record(0, 0, 10, 0), piece_record(0, 0, 4, 4)},
       {{0, 0}, {0, 0}},
       12,
       4},
      {"negative sizes", {piece_record(0, 0, -4, -4)}, {{0, 0}}, 0, 0},
      {"near the pixel limit",
       {piece_record(-16384, -16384, 16380, 16383)},
       {{0, 0}},
       16380,
       16383},
  };
  for (const Case& c : cases) {
    // layout_frame rewrites the positions, so it gets a copy of the constant case.
    std::vector<PieceRecord> pieces = c.pieces;
    const FrameLayout layout = layout_frame(pieces);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i].x, c.positions[i].first) << c.what;
      EXPECT_EQ(pieces[i].y, c.positions[i].second) << c.what;
    }
    EXPECT_EQ(layout.width, c.width) << c.what;
    EXPECT_EQ(layout.height, c.height) << c.what;
    EXPECT_FALSE(layout.overflows_16_bits) << c.what;
    EXPECT_TRUE(canvas_is_allowed(layout)) << c.what;
  }
}

TEST(LayoutFrame, RefusesFramesWhose16BitSumsOverflowOrThatAreTooLarge) {
  struct Case {
    const char* what;
    std::vector<PieceRecord> pieces;
    bool overflows;
  };
  // In order, the values that do not fit are a shift of 32768, edges at 60000 and 40000, and 32765
  // rounded up to 32768. The last case fits on both sides, yet its product is over a thousand
  // million pixels.
  const Case cases[] = {
      {"shift past 32767", {piece_record(-32768, 0, 1, 1), piece_record(32767, 0, 1, 1)}, true},
      {"right edge past 32767", {piece_record(30000, 0, 30000, 1)}, true},
      {"bottom edge past 32767", {piece_record(0, 20000, 1, 20000)}, true},
      {"rounded width past 32767", {piece_record(0, 0, 32765, 1)}, true},
      {"fits 16 bits but over the pixel limit", {piece_record(0, 0, 32764, 32767)}, false},
  };
  for (const Case& c : cases) {
    std::vector<PieceRecord> pieces = c.pieces;
    const FrameLayout layout = layout_frame(pieces);
    EXPECT_EQ(layout.overflows_16_bits, c.overflows) << c.what;
    EXPECT_FALSE(canvas_is_allowed(layout)) << c.what;
  }
  EXPECT_TRUE(canvas_is_allowed(FrameLayout{8192, 8192, false}));
  // The limit is on the product and is inclusive: 16384 * 16384 = 268435456 passes, and one more
  // row is refused.
  EXPECT_TRUE(canvas_is_allowed(FrameLayout{16384, 16384, false}));
  EXPECT_FALSE(canvas_is_allowed(FrameLayout{16384, 16385, false}));
}

}  // namespace
}  // namespace brelk

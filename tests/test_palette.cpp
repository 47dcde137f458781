#include "picture/palette.hpp"

#include <gtest/gtest.h>

#include "support/container_builder.hpp"

namespace brelk {
namespace {

TEST(ReadFramePalette, ReadsTheFirstPiecesPaletteNumber) {
  testing::Colours first{}, second{}, third{};
  first.fill(0x1111);
  second.fill(0x2222);
  third.fill(0x3333);
  third[255] = 0xABCD;
  const testing::Colours palettes[] = {first, second, third};
  testing::Bytes block = testing::palette_block(palettes);
  PieceRecord piece;
  piece.palette_number = 2;
  piece.palette_offset = 0;
  Palette palette;
  ByteReader input{block};
  read_frame_palette(input, piece, palette);
  EXPECT_EQ(palette.colours[0], 0x3333);
  EXPECT_EQ(palette.colours[255], 0xABCD);
}

TEST(ReadFramePalette, BytesTheFileDoesNotSupplyKeepTheirValue) {
  testing::Colours colours{};
  colours.fill(0x1234);
  const testing::Colours palettes[] = {colours};
  testing::Bytes block = testing::palette_block(palettes);
  block.resize(12 + 7);  // three whole words and the low byte of the fourth

  Palette palette;
  palette.colours.fill(0xBEEF);
  ByteReader input{block};
  PieceRecord piece;
  read_frame_palette(input, piece, palette);
  EXPECT_EQ(palette.colours[2], 0x1234);
  EXPECT_EQ(palette.colours[3], 0xBE34);
  EXPECT_EQ(palette.colours[4], 0xBEEF);

  for (const std::int32_t offset : {-13, -600, 1 << 20}) {
    palette.colours.fill(0xBEEF);
    piece.palette_offset = offset;
    read_frame_palette(input, piece, palette);
    EXPECT_EQ(palette.colours[0], 0xBEEF) << offset;
  }
}

}  // namespace
}  // namespace brelk

#include "picture/palette.hpp"

#include <gtest/gtest.h>

#include <vector>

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

// Palette n lies 512 x n bytes from palette 0, before it when n is negative.
// Five palettes of one colour each; the piece's block begins where palette 2
// is, so its palette numbers -2 to 2 name palettes 0 to 4.
TEST(ReadFramePalette, NegativeNumbersNamePalettesBeforeTheBlock) {
  std::vector<testing::Colours> palettes(5);
  for (std::size_t i = 0; i < palettes.size(); ++i) {
    palettes[i].fill(static_cast<std::uint16_t>(0x1000 * (i + 1)));
  }
  const testing::Bytes block = testing::palette_block(palettes);
  struct Case {
    int palette_number;
    std::uint16_t colour;  // 0xBEEF: nothing read
  };
  const Case cases[] = {{-2, 0x1000}, {-1, 0x2000}, {0, 0x3000},      {1, 0x4000},
                        {2, 0x5000},  {-3, 0xBEEF}, {-32768, 0xBEEF}, {32767, 0xBEEF}};
  for (const Case& c : cases) {
    PieceRecord piece;
    piece.palette_offset = 2 * 512;
    piece.palette_number = static_cast<std::int16_t>(c.palette_number);
    Palette palette;
    palette.colours.fill(0xBEEF);
    ByteReader input{block};
    read_frame_palette(input, piece, palette);
    EXPECT_EQ(palette.colours[0], c.colour) << "palette " << c.palette_number;
    EXPECT_EQ(palette.colours[255], c.colour) << "palette " << c.palette_number;
  }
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

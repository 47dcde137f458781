/*
 * Checks the bitmap writers byte by byte: headers, colour table, zeroed canvas, and a buffer that
 * is too small. The first three tests go through bitmap_of, which sizes a buffer with bitmap_size
 * and then runs write_bmp_header and write_palette_and_canvas on one ByteWriter, whose position
 * carries over from the first call to the second. The last test makes its undersized buffers by
 * hand.
 */
#include "picture/bitmap.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/test_helpers.hpp"

namespace brelk {
namespace {

using testing::dword_at;

std::vector<std::uint8_t> bitmap_of(std::int32_t width, std::int32_t height,
                                    const Palette& palette) {
  // The 0xAA fill makes a byte the writers skip show up where a test expects zero.
  std::vector<std::uint8_t> bytes(bitmap_size(width, height), 0xAA);
  ByteWriter out{bytes};
  write_bmp_header(out, width, height);
  // 14 bytes of file header and 40 of info header; the 256 colours of 4 bytes that follow bring
  // the canvas to offset 1078.
  EXPECT_EQ(out.position, 54u);
  write_palette_and_canvas(out, width, height, palette);
  EXPECT_EQ(out.position, bytes.size());
  return bytes;
}

TEST(BitmapWriter, HeadersOfAnEightBitBottomUpPicture) {
  const std::vector<std::uint8_t> bytes = bitmap_of(36, 11, Palette{});
  ASSERT_EQ(bytes.size(), 36u * 11u + 1078u);
  EXPECT_EQ(bytes[0], 'B');
  EXPECT_EQ(bytes[1], 'M');
  // Offset 2 holds the file size, 396 + 1078 = 1474, and 10 the start of the pixels. The height at
  // 22 is positive, which in a BMP means bottom row first.
  const std::pair<std::size_t, std::uint32_t> dwords[] = {{2, 36 * 11 + 1078},
                                                          {6, 0},
                                                          {10, 1078},
                                                          {14, 40},
                                                          {18, 36},
                                                          {22, 11},
                                                          {30, 0},
                                                          {34, 0},
                                                          {38, 0},
                                                          {42, 0},
                                                          {46, 256},
                                                          {50, 0}};
  for (const auto& [at, value] : dwords) EXPECT_EQ(dword_at(bytes, at), value) << "offset " << at;
  // Planes and bits per pixel are 16-bit fields, so dword_at would read both at once.
  EXPECT_EQ(bytes[26] | bytes[27] << 8, 1);
  EXPECT_EQ(bytes[28] | bytes[29] << 8, 8);
  for (std::size_t at = 1078; at < bytes.size(); ++at) ASSERT_EQ(bytes[at], 0) << at;
}

TEST(BitmapWriter, EmptyCanvasIsHeadersAndColourTableOnly) {
  // One zero side is enough to empty the canvas, yet the header keeps the other side as given.
  for (const auto& [width, height] : {std::pair{0, 5}, std::pair{8, 0}, std::pair{0, 0}}) {
    const std::vector<std::uint8_t> bytes = bitmap_of(width, height, Palette{});
    EXPECT_EQ(bytes.size(), 1078u);
    EXPECT_EQ(dword_at(bytes, 2), 1078u);
    EXPECT_EQ(dword_at(bytes, 18), static_cast<std::uint32_t>(width));
    EXPECT_EQ(dword_at(bytes, 22), static_cast<std::uint32_t>(height));
  }
}

TEST(BitmapWriter, ColourTableShiftsFiveBitComponents) {
  Palette palette;
  // The table stores blue, green, red, zero, so the word's top component is blue and its lowest
  // red. Each is shifted left by 3: 31 gives 248, not 255, and 1 gives 8. Bit 15 has no effect.
  const std::pair<std::uint16_t, std::array<std::uint8_t, 4>> cases[] = {
      {0x7FFF, {248, 248, 248, 0}}, {0x001F, {0, 0, 248, 0}}, {0x7C00, {248, 0, 0, 0}},
      {0x03E0, {0, 248, 0, 0}},     {0x8000, {0, 0, 0, 0}},   {0x0000, {0, 0, 0, 0}},
      {0xFFFF, {248, 248, 248, 0}}, {0x0421, {8, 8, 8, 0}}};
  for (std::size_t i = 0; i < std::size(cases); ++i) palette.colours[i + 1] = cases[i].first;
  const std::vector<std::uint8_t> bytes = bitmap_of(4, 1, palette);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Colour 0 is left unset, so the first case sits at 54 + 4 = 58.
    const std::size_t entry = 54 + 4 * (i + 1);
    EXPECT_EQ((std::array<std::uint8_t, 4>{bytes[entry], bytes[entry + 1], bytes[entry + 2],
                                           bytes[entry + 3]}),
              cases[i].second)
        << "colour word " << cases[i].first;
  }
}

// A write past the bitmap is a sizing bug: checked builds (debug, sanitizers,
// fuzzing) stop on it; release builds drop it and never write past the end.
TEST(BitmapWriter, WritesPastTheBufferStopCheckedBuildsAndAreDroppedOtherwise) {
  std::vector<std::uint8_t> bytes(3, 0);
  ByteWriter out{bytes};
#ifdef NDEBUG
  write_dword(out, 0x04030201);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  // The position counts the dropped fourth byte too.
  EXPECT_EQ(out.position, 4u);
#else
  EXPECT_DEATH(write_dword(out, 0x04030201), "bitmap sized too small");
  // One byte short of a 4 x 2 bitmap: the headers still fit, and only the second writer runs out.
  std::vector<std::uint8_t> canvas(1078 + 4 * 2 - 1, 0);
  ByteWriter short_out{canvas};
  write_bmp_header(short_out, 4, 2);
  EXPECT_DEATH(write_palette_and_canvas(short_out, 4, 2, Palette{}), "bitmap sized too small");
#endif
}

}  // namespace
}  // namespace brelk

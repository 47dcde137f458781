// The BMP headers, colour table and blank canvas (bitmap.hpp).
#include "picture/bitmap.hpp"

#include <algorithm>
#include <cassert>

namespace brelk {

namespace {

void write_byte(ByteWriter& out, std::uint8_t value) {
  assert(out.position < out.bytes.size() && "bitmap sized too small");
  if (out.position < out.bytes.size()) out.bytes[out.position] = value;
  // The position moves on even when the byte is dropped, so every later write past the end is
  // dropped too instead of landing at the wrong offset.
  ++out.position;
}

}  // namespace

// Low byte first whatever the processor's own byte order, as BMP fields need: 0x1234 is stored as
// 34 12.
void write_word(ByteWriter& out, std::uint16_t value) {
  write_byte(out, static_cast<std::uint8_t>(value & 0xFF));
  write_byte(out, static_cast<std::uint8_t>(value >> 8));
}

void write_dword(ByteWriter& out, std::uint32_t value) {
  write_word(out, static_cast<std::uint16_t>(value & 0xFFFF));
  write_word(out, static_cast<std::uint16_t>(value >> 16));
}

void write_bmp_header(ByteWriter& out, std::int32_t width, std::int32_t height) {
  write_byte(out, 'B');
  write_byte(out, 'M');
  write_dword(out, static_cast<std::uint32_t>(bitmap_size(width, height)));
  write_dword(out, 0);
  write_dword(out, kBitmapPixelOffset);
  write_dword(out, 40);
  write_dword(out, static_cast<std::uint32_t>(width));
  // A positive height marks the rows as stored bottom first, the order in which draw_piece places
  // them.
  write_dword(out, static_cast<std::uint32_t>(height));
  write_word(out, 1);
  write_word(out, 8);
  // No compression, no image size (0 is allowed for uncompressed pixels), no resolution, 256
  // colours used, and no count of important ones.
  for (const std::uint32_t value : {0u, 0u, 0u, 0u, 256u, 0u}) write_dword(out, value);
}

void write_palette_and_canvas(ByteWriter& out, std::int32_t width, std::int32_t height,
                              const Palette& palette) {
  for (const std::uint16_t colour : palette.colours) {
    // Bits 10-14 move down to bits 3-7, so full intensity 31 becomes 248, not 255. A table entry
    // is stored as blue, green, red and a zero byte.
    write_byte(out, static_cast<std::uint8_t>((colour & 0x7C00) >> 7));  // blue
    write_byte(out, static_cast<std::uint8_t>((colour & 0x03E0) >> 2));  // green
    write_byte(out, static_cast<std::uint8_t>((colour & 0x001F) << 3));  // red
    write_byte(out, 0);
  }
  // No row padding is counted: BMP rows take a multiple of 4 bytes, so the width must already be
  // one, as layout_frame makes it.
  const std::size_t canvas = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  assert(out.position + canvas <= out.bytes.size() && "bitmap sized too small");
  const std::size_t start = std::min(out.position, out.bytes.size());
  const std::size_t end = std::min(out.position + canvas, out.bytes.size());
  std::fill(out.bytes.begin() + static_cast<std::ptrdiff_t>(start),
            out.bytes.begin() + static_cast<std::ptrdiff_t>(end), std::uint8_t{0});
  out.position += canvas;
}

}  // namespace brelk

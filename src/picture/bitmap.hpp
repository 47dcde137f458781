// The 8-bit BMP picture: headers, 256-entry colour table, bottom-up rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "container/limits.hpp"
#include "picture/palette.hpp"

namespace brelk {

// Headers (14 + 40 bytes) and the colour table (256 x 4 bytes) before the pixels.
inline constexpr std::int32_t kBitmapPixelOffset = 1078;

// Writes into a bitmap the caller owns, at a position it keeps. The caller
// sizes the bitmap with bitmap_size, so a write past its end is a programming
// error: it stops the process (assert) in debug and sanitizer builds, and is
// dropped, never made, in release builds.
struct ByteWriter {
  std::span<std::uint8_t> bytes;
  std::size_t position = 0;
};

// Total length of the bitmap of a width x height canvas.
inline std::size_t bitmap_size(std::int32_t width, std::int32_t height) {
  return static_cast<std::size_t>(kBitmapPixelOffset) +
         static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

// The memory a bitmap is written into, reused frame after frame. It is not
// cleared: the headers, the colour table and the canvas clear write every
// byte of a bitmap before any piece is drawn.
struct BitmapBuffer {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t capacity = 0;
};

// The first `size` bytes of `buffer`, grown first when it is smaller, with
// a quarter of `size` to spare up to kMaxBitmapSpareBytes: the old memory is
// freed before the new is made, so growing never holds two bitmaps at once.
// Throws std::bad_alloc when the memory cannot be had (the buffer is then
// empty).
inline std::span<std::uint8_t> bitmap_bytes(BitmapBuffer& buffer, std::size_t size) {
  if (size > buffer.capacity) {
    constexpr auto kMostSpare = static_cast<std::size_t>(kMaxBitmapSpareBytes);
    const std::size_t spare = size / 4 < kMostSpare ? size / 4 : kMostSpare;
    buffer.bytes.reset();
    buffer.capacity = 0;
    buffer.bytes.reset(new std::uint8_t[size + spare]);  // uninitialised, unlike a vector's
    buffer.capacity = size + spare;
  }
  return {buffer.bytes.get(), size};
}

void write_word(ByteWriter& out, std::uint16_t value);
void write_dword(ByteWriter& out, std::uint32_t value);

// Bytes 0 to 53: file header and information header of an uncompressed,
// bottom-up, 8-bit picture with 256 colours.
void write_bmp_header(ByteWriter& out, std::int32_t width, std::int32_t height);

// The colour table from the frame's palette (5-bit intensities shifted left by
// 3), then width x height pixels of index 0.
void write_palette_and_canvas(ByteWriter& out, std::int32_t width, std::int32_t height,
                              const Palette& palette);

}  // namespace brelk

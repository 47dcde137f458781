// The .cvt container: its layout, in one place.
//
// A container is a memory image with no header and no magic number. Its
// structures point at one another by 24-bit memory address; every
// multi-byte value is little-endian.
//
// Address table (76 bytes, found by a pattern search; M is the offset where
// the 14-byte pattern starts, two bytes into the record):
//   M+0   2   0x0000                        (pattern)
//   M+2   4   an address, high byte 0x80 at M+5 (pattern)
//   M+6   2   address count, signed; more than 16 counts as 16
//   M+8   2   0x0000                        (pattern)
//   M+10  64  sixteen address slots; the first `count` are used; the first
//             slot's high byte, at M+13, is 0x80 (pattern)
// The least used address is the load base: the address of file offset 0.
// A file offset is an address minus the load base (signed 32 bits).
//
// Entry list, from M+74, entries end to end. Each begins with a signed count
// word (0 or less ends the list) and a 10-byte head whose entry bytes 7 and
// 11 give the kind:
//   frame entry         byte 11 = 0x80, byte 7 != 0x80   12 + 24 x count bytes
//   address-list entry  bytes 7 and 11 both 0x80         8 + 8 x count bytes
//   other entry         anything else                    76 bytes
// At most 100 frame entries are converted (frame numbers 0 to 99).
//
// Piece record (24 bytes, `count` of them behind a frame entry's head):
//   0 x, 2 y (signed, rows grow down), 4 page address, 8 palette address,
//   12 palette number (signed), 14 u, 16 v (the piece's corner in its page),
//   18 unused, 20 width, 22 height (0 or less draws nothing).
// Addresses are 4 bytes: the low three form the address, the fourth (0x80 in
// real containers) is dropped.
//
// Page block: byte 1 is the block ID (2 raw, 3 packed), then 10 unused
// bytes, then the page from offset 12: 16,384 raw bytes, or the packed stream
// (see page_decoder.hpp). A page is 128 rows of 128 palette indices, top row
// first; index 0 is transparent.
//
// Palette block: a 12-byte head, then palettes of 512 bytes: 256 colour words
// with bits 0-4 red, 5-9 green, 10-14 blue; bit 15 is ignored. Palette n
// starts at block offset 12 + 512 x n. A frame is drawn with the palette its
// first piece names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brelk {

// The address table and the search for it.
inline constexpr std::size_t kSearchWindow = 14;
inline constexpr int kMaxTableAddresses = 16;
inline constexpr std::int32_t kAddressCountOffset = 6;  // from M
inline constexpr std::int32_t kEntryListOffset = 74;    // from M, right behind the table
inline constexpr std::uint8_t kHighAddressByte = 0x80;
// The load base when the table uses no address (a count of 0 or less).
inline constexpr std::int32_t kNoLoadBase = 0x0FFFFFFF;

// Entries.
inline constexpr std::int32_t kEntryHeadLength = 12;  // count word and 10-byte head
inline constexpr std::size_t kKindByteA = 7;          // entry bytes that give the kind
inline constexpr std::size_t kKindByteB = 11;
inline constexpr std::int32_t kOtherEntryLength = 76;  // the length of an address table
inline constexpr std::int32_t kAddressListHead = 8;
inline constexpr std::int32_t kAddressListItem = 8;
inline constexpr std::int32_t kPieceRecordLength = 24;
inline constexpr int kMaxFrames = 100;

// Pages and their blocks.
inline constexpr int kPageSide = 128;
inline constexpr int kPageBytes = kPageSide * kPageSide;
inline constexpr int kRawPageId = 2;
inline constexpr int kPackedPageId = 3;
inline constexpr std::int64_t kPageBlockHead = 12;

// Palettes and their blocks.
inline constexpr int kPaletteColours = 256;
inline constexpr std::int64_t kPaletteBytes = 512;
inline constexpr std::int64_t kPaletteBlockHead = 12;

// One rectangle of a frame, cut from a page at (u, v) and placed at (x, y).
// Addresses are already file offsets; x and y become canvas positions when the
// frame is laid out.
struct PieceRecord {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::int16_t width = 0;
  std::int16_t height = 0;
  std::int16_t u = 0;
  std::int16_t v = 0;
  std::int16_t palette_number = 0;
  std::int32_t page_offset = 0;
  std::int32_t palette_offset = 0;
};

}  // namespace brelk

// Builds .cvt containers for tests, fuzz seeds, benchmarks and the example.
//
// A container is laid out as: two filler bytes, the address table (so M = 2),
// the entry list, then the page and palette blocks. Pieces name blocks by
// their index in `blocks`; their addresses are worked out when the container
// is built. Every field can be overridden to make damaged containers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "container/layout.hpp"

namespace brelk::testing {

using Bytes = std::vector<std::uint8_t>;
using Page = std::array<std::uint8_t, 128 * 128>;
using Colours = std::array<std::uint16_t, 256>;

inline constexpr std::uint32_t kDefaultLoadBase = 0x120000;

struct PiecePlan {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::int16_t width = 0;
  std::int16_t height = 0;
  std::int16_t u = 0;
  std::int16_t v = 0;
  std::int16_t palette_number = 0;
  std::size_t page_block = 0;     // index into ContainerPlan::blocks
  std::size_t palette_block = 1;  // index into ContainerPlan::blocks
  // Addresses written as they are instead of the blocks' addresses.
  std::optional<std::int64_t> page_address;
  std::optional<std::int64_t> palette_address;
};

// A piece of `width` x `height` at (x, y), cut at (u, v) from `page_block`.
PiecePlan piece_plan(int x, int y, int width, int height, std::size_t page_block = 0, int u = 0,
                     int v = 0, int palette_number = 0);

// The piece record the walk would read for such a piece, its page block at
// file offset `page_offset`: what the layout and the compositing take.
PieceRecord piece_record(int x, int y, int width, int height, int u = 0, int v = 0,
                         std::int32_t page_offset = 0);

struct FrameEntry {
  FrameEntry(std::vector<PiecePlan> frame_pieces = {}, std::optional<std::int16_t> count_word = {})
      : pieces(std::move(frame_pieces)), count(count_word) {}
  std::vector<PiecePlan> pieces;
  std::optional<std::int16_t> count;  // count word; the number of pieces when empty
};
struct AddressListEntry {
  std::int16_t count = 1;
};
// 76 bytes: the count word, entry bytes 7 and 11 as given, the rest 0. Any
// pair of kind bytes can be set, those of a frame or an address list too,
// to see which kind the walk takes the entry for.
struct OtherEntry {
  std::int16_t count = 1;
  std::uint8_t byte7 = 0x00;
  std::uint8_t byte11 = 0x00;
};
struct RawEntry {  // bytes laid into the entry list as they are
  Bytes bytes;
};
using EntryPlan = std::variant<FrameEntry, AddressListEntry, OtherEntry, RawEntry>;

struct ContainerPlan {
  std::uint32_t load_base = kDefaultLoadBase;
  // Address slots of the table; empty: one slot holding the load base.
  std::vector<std::uint32_t> table_addresses;
  std::optional<std::int16_t> address_count;  // the count word; the slots used when empty
  std::vector<EntryPlan> entries;
  bool end_marker = true;  // an entry with count 0 after the last one
  std::vector<Bytes> blocks;
};

// Page and palette blocks, each with its 12-byte head.
Bytes raw_page_block(const Page& page, std::uint8_t block_id = 2);
Bytes packed_page_block(std::span<const std::uint8_t> stream, std::uint8_t block_id = 3);
Bytes palette_block(std::span<const Colours> palettes);

// The container's bytes, and the file offset of each block.
struct BuiltContainer {
  Bytes bytes;
  std::vector<std::size_t> block_offsets;
  std::size_t entry_list_offset = 0;
};
BuiltContainer build_container(const ContainerPlan& plan);
inline Bytes build(const ContainerPlan& plan) {
  return build_container(plan).bytes;
}

// A container of nothing but page blocks laid end to end, and the offset of
// each block.
struct PageBlocks {
  Bytes bytes;
  std::vector<std::int32_t> offsets;
};
PageBlocks page_blocks(const std::vector<Bytes>& blocks);

// Writes the tokens of a packed page stream, with the flag bytes in front of
// each group of eight.
struct StreamWriter {
  Bytes bytes;
  std::size_t flag_at = 0;
  int tokens_in_group = 8;
};
void put_literal(StreamWriter& stream, std::uint8_t value);
void put_long_copy(StreamWriter& stream, int distance, int length);                // 0..1023, 3..34
void put_short_copy(StreamWriter& stream, int distance, int length);               // 1..16, 2..5
void put_literal_run(StreamWriter& stream, std::span<const std::uint8_t> values);  // 8..70
void put_end(StreamWriter& stream);

// Packs a page greedily with every token kind, ending with the end marker.
Bytes pack_page(std::span<const std::uint8_t> page);

// What the decoder makes of `stream` on top of the page `before` (all 0 when
// not given): a reference written for clarity, byte by byte, to compare with.
Page unpack_reference(std::span<const std::uint8_t> stream, const Page& before = {});

// Little-endian helpers for writing fields by hand.
void put_u16(Bytes& out, std::uint16_t value);
void put_u32(Bytes& out, std::uint32_t value);
void put_address(Bytes& out, std::int64_t address, std::uint8_t high_byte = 0x80);

// Pages and palettes to draw with.
Page pattern_page(std::uint32_t seed);  // sprite-like: transparent runs, repeated rows
Page noise_page(std::uint32_t seed);    // literal-heavy
Colours gradient_palette(std::uint32_t seed);

// A file's bytes, and writing bytes to a file; abort on failure.
Bytes read_file(const std::string& path);
void write_file(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace brelk::testing

// Finding the address table, the load base, and walking the entry list.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "container/byte_reader.hpp"

namespace brelk {

// Frame entries converted at most per container (frame numbers 0 to 99).
inline constexpr int kMaxFrames = 100;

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

struct LoadBase {
  std::int32_t load_base = 0;
  std::int32_t first_entry = 0;  // walk position of the first entry
};

// The per-frame steps: the frame's pieces and its frame number (0 to 99).
using FrameSteps = std::function<void(std::span<PieceRecord> pieces, int frame_number)>;

// File offset M of the first place that matches the address table pattern,
// or nothing when the container holds none.
std::optional<std::int32_t> find_address_table(std::span<const std::uint8_t> container);

LoadBase read_load_base(ByteReader& input, std::int32_t table_offset);

// Reads `count` piece records at the reader's position into `pieces`, turning
// their addresses into file offsets. The caller has checked that the records
// are all in the container.
void read_pieces(ByteReader& input, std::int16_t count, std::int32_t load_base,
                 std::vector<PieceRecord>& pieces);

// Walks the entry list from `first_entry`, handing every frame entry to
// `convert_frame`, at most kMaxFrames times. `pieces` is the piece table,
// refilled for every frame.
void walk_entries(ByteReader& input, const LoadBase& base, std::vector<PieceRecord>& pieces,
                  const FrameSteps& convert_frame);

}  // namespace brelk

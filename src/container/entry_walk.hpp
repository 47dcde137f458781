// Walking the entry list behind the address table.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "container/byte_reader.hpp"
#include "container/layout.hpp"
#include "container/table_search.hpp"

namespace brelk {

// The per-frame steps: the frame's pieces and its frame number (0 to 99).
using FrameSteps = std::function<void(std::span<PieceRecord> pieces, int frame_number)>;

// Reads `count` piece records at the reader's position into `pieces`, turning
// their addresses into file offsets. The caller has checked that the records
// are all in the container.
void read_pieces(ByteReader& input, std::int16_t count, std::int32_t load_base,
                 std::vector<PieceRecord>& pieces);

// Walks the entry list from `first_entry`, handing every frame entry to
// `convert_frame`, at most kMaxFrames times. `pieces` is the piece table,
// refilled for every frame. An entry that the end of the container cuts
// short ends the list.
void walk_entries(ByteReader& input, const LoadBase& base, std::vector<PieceRecord>& pieces,
                  const FrameSteps& convert_frame);

}  // namespace brelk

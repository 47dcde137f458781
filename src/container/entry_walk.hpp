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

// What the walk hands each frame entry to: its pieces and its frame number
// (0 to 99). The run's per-frame steps are the usual handler.
using FrameEntryHandler = std::function<void(std::span<PieceRecord> pieces, int frame_number)>;

// Reads `count` piece records at the reader's position into `pieces`, turning
// their addresses into file offsets. The caller has checked that the records
// are all in the container.
void read_pieces(ByteReader& input, std::int16_t count, std::int32_t load_base,
                 std::vector<PieceRecord>& pieces);

// Walks the entry list from its first entry, handing every frame entry to
// `on_frame_entry`, at most kMaxFrames times. `pieces` is the piece table,
// refilled for every frame. An entry that the end of the container cuts
// short ends the list.
void walk_entries(ByteReader& input, const EntryList& list, std::vector<PieceRecord>& pieces,
                  const FrameEntryHandler& on_frame_entry);

}  // namespace brelk

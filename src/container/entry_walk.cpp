// The walk of the entry list and of each frame's piece records (entry_walk.hpp).
#include "container/entry_walk.hpp"

namespace brelk {

void read_pieces(ByteReader& input, std::int16_t count, std::int32_t load_base,
                 std::vector<PieceRecord>& pieces) {
  pieces.resize(static_cast<std::size_t>(count));
  for (PieceRecord& piece : pieces) {
    piece.x = read_word(input);
    piece.y = read_word(input);
    const std::int32_t page_address = read_address(input);
    const std::int32_t palette_address = read_address(input);
    piece.palette_number = read_word(input);
    piece.u = read_word(input);
    piece.v = read_word(input);
    read_word(input);
    piece.width = read_word(input);
    piece.height = read_word(input);
    piece.page_offset = page_address - load_base;
    piece.palette_offset = palette_address - load_base;
  }
}

void walk_entries(ByteReader& input, const EntryList& list, std::vector<PieceRecord>& pieces,
                  const FrameEntryHandler& on_frame_entry) {
  // Positions stay far from overflow: each step moves at most 8 + 8 * 32767
  // bytes and needs an entry count read from inside the container.
  std::int64_t position = list.first_entry;
  int frame_number = 0;
  while (frame_number < kMaxFrames) {
    seek(input, position);
    const std::int16_t count = read_word(input);
    if (count <= 0) return;
    // An entry cut short by the end of the container ends the list.
    if (bytes_left(input) < kEntryHeadLength - 2) return;
    const auto head = read_block(input, kEntryHeadLength - 2);
    const bool byte_a_high = head[kKindByteA - 2] == kHighAddressByte;
    const bool byte_b_high = head[kKindByteB - 2] == kHighAddressByte;
    if (byte_b_high && !byte_a_high) {
      const auto records = std::size_t{static_cast<std::uint16_t>(count)} * kPieceRecordLength;
      if (bytes_left(input) < records) return;
      read_pieces(input, count, list.load_base, pieces);
      position += kEntryHeadLength + static_cast<std::int64_t>(records);
      on_frame_entry(pieces, frame_number);
      ++frame_number;
    } else if (byte_b_high && byte_a_high) {
      position += kAddressListHead + kAddressListItem * std::int64_t{count};
    } else {
      position += kOtherEntryLength;
    }
  }
}

}  // namespace brelk

#include "container/entry_walk.hpp"

#include <algorithm>

namespace brelk {

namespace {

constexpr std::size_t kSearchWindow = 14;
constexpr int kMaxTableAddresses = 16;
constexpr std::int32_t kNoLoadBase = 0x0FFFFFFF;
constexpr std::int32_t kTableLength = 76;      // also the length of an "other" entry
constexpr std::int32_t kEntryListOffset = 74;  // from M, directly behind the table
constexpr std::int32_t kEntryHeadLength = 12;  // count word and 10-byte head
constexpr std::int32_t kPieceRecordLength = 24;
constexpr std::uint8_t kHighAddressByte = 0x80;

bool matches_table_pattern(std::span<const std::uint8_t, kSearchWindow> window) {
  return window[0] == 0 && window[1] == 0 && window[5] == kHighAddressByte && window[8] == 0 &&
         window[9] == 0 && window[13] == kHighAddressByte;
}

}  // namespace

std::optional<std::int32_t> find_address_table(std::span<const std::uint8_t> container) {
  if (container.size() < kSearchWindow) return std::nullopt;
  // The offsets where a whole window fits. Every match starts with a zero
  // byte: go from zero byte to zero byte and test the window only there.
  const auto starts = container.first(container.size() - kSearchWindow + 1);
  for (auto zero = std::find(starts.begin(), starts.end(), 0); zero != starts.end();
       zero = std::find(zero + 1, starts.end(), 0)) {
    const auto at = static_cast<std::size_t>(zero - starts.begin());
    if (matches_table_pattern(container.subspan(at).first<kSearchWindow>())) {
      return static_cast<std::int32_t>(at);
    }
  }
  return std::nullopt;
}

LoadBase read_load_base(ByteReader& input, std::int32_t table_offset) {
  seek(input, std::int64_t{table_offset} + 6);
  int count = read_word(input);
  if (count > kMaxTableAddresses) count = kMaxTableAddresses;
  read_word(input);
  std::int32_t load_base = kNoLoadBase;
  for (int slot = 0; slot < count; ++slot) {
    const std::int32_t address = read_address(input);
    if (address < load_base) load_base = address;
  }
  return {load_base, table_offset + kEntryListOffset};
}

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

void walk_entries(ByteReader& input, const LoadBase& base, std::vector<PieceRecord>& pieces,
                  const FrameSteps& convert_frame) {
  // Positions stay far from overflow: each step moves at most 8 + 8 * 32767
  // bytes and needs an entry count read from inside the container.
  std::int64_t position = base.first_entry;
  int frame_number = 0;
  while (frame_number < kMaxFrames) {
    seek(input, position);
    const std::int16_t count = read_word(input);
    if (count <= 0) return;
    // An entry cut short by the end of the container ends the list.
    if (bytes_left(input) < kEntryHeadLength - 2) return;
    const auto head = read_block(input, kEntryHeadLength - 2);
    const bool byte7_high = head[5] == kHighAddressByte;
    const bool byte11_high = head[9] == kHighAddressByte;
    if (byte11_high && !byte7_high) {
      const auto records = std::size_t{static_cast<std::uint16_t>(count)} * kPieceRecordLength;
      if (bytes_left(input) < records) return;
      read_pieces(input, count, base.load_base, pieces);
      position += kEntryHeadLength + static_cast<std::int64_t>(records);
      convert_frame(pieces, frame_number);
      ++frame_number;
    } else if (byte11_high && byte7_high) {
      position += 8 + 8 * std::int64_t{count};
    } else {
      position += kTableLength;
    }
  }
}

}  // namespace brelk

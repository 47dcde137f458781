// The address table search and the load base (table_search.hpp).
#include "container/table_search.hpp"

#include <algorithm>

#include "container/layout.hpp"

namespace brelk {

namespace {

// The fixed bytes of the 14-byte window: 0x00 at 0, 1, 8 and 9, and the high
// address byte 0x80 at 5 and 13. The others may hold anything.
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

EntryList read_load_base(ByteReader& input, std::int32_t table_offset) {
  seek(input, std::int64_t{table_offset} + kAddressCountOffset);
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

}  // namespace brelk

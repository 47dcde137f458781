// The packed page stream: flag-byte LZ77 into a 128 x 128 page.
#pragma once

#include <array>
#include <cstdint>

#include "container/byte_reader.hpp"

namespace brelk {

inline constexpr int kPageSide = 128;
inline constexpr int kPageBytes = kPageSide * kPageSide;

// One page of 128 rows of 128 palette indices; pixel (c, r) is byte r * 128 + c.
// Starts all 0 and keeps what earlier pages left wherever a page does not write.
struct PageBuffer {
  std::array<std::uint8_t, kPageBytes> bytes{};
};

struct PageDecodeSummary {
  int bytes_written = 0;  // output index where the stream ended
  // True when the result depends on what the buffer held before: the stream
  // ended short of a full page, or a distance-0 copy kept earlier bytes.
  bool kept_earlier_bytes = false;
};

// Expands the packed stream at the reader's position into `page`, from byte 0.
// The stream ends at its end marker, at the end of the container, or when the
// page is full (a token that would write past the page is cut there). A copy
// whose source lies before the page start writes 0 for those bytes.
PageDecodeSummary decode_page(ByteReader& stream, PageBuffer& page);

}  // namespace brelk

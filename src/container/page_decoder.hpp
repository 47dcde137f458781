// The packed page stream: flag-byte LZ77 into a 128 x 128 page.
//
// The stream is a flag byte, then eight tokens whose kinds its bits give from
// bit 0 up (0: a literal byte; 1: a coded token), then the next flag byte. A
// coded token begins with a byte t:
//   0x00-0x7F  long copy: one more byte b; distance (t & 3) * 256 + b (0 to
//              1023), length (t >> 2) + 3 (3 to 34)
//   0x80-0xBF  short copy: distance (t & 15) + 1 (1 to 16), length
//              ((t >> 4) & 3) + 2 (2 to 5)
//   0xC0-0xFE  literal run: the next (t & 63) + 8 stream bytes (8 to 70)
//   0xFF       end of the page
// A copy moves byte by byte from `distance` back in the page being made, so
// a distance below the length repeats; a distance of 0 leaves the bytes as
// they were.
#pragma once

#include <array>
#include <cstdint>

#include "container/byte_reader.hpp"
#include "container/layout.hpp"

namespace brelk {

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

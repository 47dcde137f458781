// The packed-page decoder (page_decoder.hpp).
#include "container/page_decoder.hpp"

#include <algorithm>
#include <cstring>

namespace brelk {

namespace {

constexpr int kEndMarker = 0xFF;

// Copies `count` bytes from `distance` back, one byte at a time in increasing
// order, so a distance below the count repeats the last `distance` bytes.
void copy_back(std::uint8_t* page, int at, int distance, int count) {
  const int source = at - distance;
  if (source >= 0 && distance >= count) {
    std::memcpy(page + at, page + source, static_cast<std::size_t>(count));
  } else if (source >= 0 && distance == 1) {
    std::memset(page + at, page[source], static_cast<std::size_t>(count));
  } else {
    for (int k = 0; k < count; ++k) {
      const int from = source + k;
      page[at + k] = from < 0 ? std::uint8_t{0} : page[from];
    }
  }
}

// Decodes one token into the page at `at`. Returns false when the page ends
// here: the end marker, the end of the container, or a full page.
bool decode_token(ByteReader& stream, bool coded, std::uint8_t* out, int& at,
                  PageDecodeSummary& summary) {
  const int token = read_byte(stream);
  if (token == kMissingByte) return false;
  if (!coded) {
    out[at++] = static_cast<std::uint8_t>(token);
    return at < kPageBytes;
  }
  const int room = kPageBytes - at;
  if (token < 0x80) {  // long copy: distance 0 to 1023, 3 to 34 bytes
    const int low = read_byte(stream);
    if (low == kMissingByte) return false;
    const int distance = (token & 0x03) * 256 + low;
    const int count = std::min((token >> 2) + 3, room);
    if (distance == 0) {
      summary.kept_earlier_bytes = true;  // the bytes keep what the page held
    } else {
      copy_back(out, at, distance, count);
    }
    at += count;
  } else if (token < 0xC0) {  // short copy: distance 1 to 16, 2 to 5 bytes
    const int count = std::min(((token >> 4) & 0x03) + 2, room);
    copy_back(out, at, (token & 0x0F) + 1, count);
    at += count;
  } else if (token != kEndMarker) {  // literal run: the next 8 to 70 stream bytes
    const int wanted = (token & 0x3F) + 8;
    const auto run = read_block(stream, static_cast<std::size_t>(std::min(wanted, room)));
    if (!run.empty()) std::memcpy(out + at, run.data(), run.size());
    at += static_cast<int>(run.size());
    if (static_cast<int>(run.size()) < wanted) return false;  // cut by the container or the page
  } else {
    return false;
  }
  return at < kPageBytes;
}

}  // namespace

PageDecodeSummary decode_page(ByteReader& stream, PageBuffer& page) {
  PageDecodeSummary summary;
  int at = 0;
  bool going = true;
  while (going) {
    const int flags = read_byte(stream);
    if (flags == kMissingByte) break;
    // Bits 0 to 7 of the flag byte say, token by token, literal (0) or coded (1).
    for (int bit = 0; bit < 8 && going; ++bit) {
      going = decode_token(stream, (flags >> bit) & 1, page.bytes.data(), at, summary);
    }
  }
  summary.bytes_written = at;
  if (at < kPageBytes) summary.kept_earlier_bytes = true;
  return summary;
}

}  // namespace brelk

#include "container/page_decoder.hpp"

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

}  // namespace

PageDecodeSummary decode_page(ByteReader& stream, PageBuffer& page) {
  std::uint8_t* out = page.bytes.data();
  PageDecodeSummary summary;
  int at = 0;
  for (;;) {
    const int flags = read_byte(stream);
    if (flags == kMissingByte) break;
    for (int bit = 0; bit < 8; ++bit) {
      if (at >= kPageBytes) goto done;
      const int token = read_byte(stream);
      if (token == kMissingByte) goto done;
      if ((flags & (1 << bit)) == 0) {
        out[at++] = static_cast<std::uint8_t>(token);
      } else if (token < 0x80) {
        const int low = read_byte(stream);
        if (low == kMissingByte) goto done;
        const int distance = (token & 0x03) * 256 + low;
        const int wanted = (token >> 2) + 3;
        const int count = wanted < kPageBytes - at ? wanted : kPageBytes - at;
        if (distance == 0) {
          summary.kept_earlier_bytes = true;
        } else {
          copy_back(out, at, distance, count);
        }
        at += count;
      } else if (token < 0xC0) {
        const int distance = (token & 0x0F) + 1;
        const int wanted = ((token >> 4) & 0x03) + 2;
        const int count = wanted < kPageBytes - at ? wanted : kPageBytes - at;
        copy_back(out, at, distance, count);
        at += count;
      } else if (token != kEndMarker) {
        const auto wanted = static_cast<std::size_t>((token & 0x3F) + 8);
        const auto room = static_cast<std::size_t>(kPageBytes - at);
        const auto run = read_block(stream, wanted < room ? wanted : room);
        if (!run.empty()) std::memcpy(out + at, run.data(), run.size());
        at += static_cast<int>(run.size());
        if (run.size() < wanted) goto done;  // cut by the container's end or the page's
      } else {
        goto done;
      }
    }
  }
done:
  summary.bytes_written = at;
  if (at < kPageBytes) summary.kept_earlier_bytes = true;
  return summary;
}

}  // namespace brelk

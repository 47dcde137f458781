/*
 * Checks decode_page on streams written by hand and on streams built by the testing helpers. Each
 * test goes through decode, which fills the page with a known byte first, so that output can be
 * told from bytes the stream left alone. The results compared are the page's contents, the count
 * of bytes written and kept_earlier_bytes, expected true where part of the page keeps its old
 * value and false where the stream replaces it all.
 */
#include "container/page_decoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "support/container_builder.hpp"
#include "support/test_helpers.hpp"

namespace brelk {
namespace {

using testing::Bytes;

struct Decoded {
  PageBuffer page;
  PageDecodeSummary summary;
  std::size_t stream_left = 0;
};

Decoded decode(const Bytes& stream, std::uint8_t fill = 0xEE) {
  Decoded decoded;
  decoded.page.bytes.fill(fill);
  ByteReader reader{stream};
  decoded.summary = decode_page(reader, decoded.page);
  decoded.stream_left = bytes_left(reader);
  return decoded;
}

Bytes prefix(const PageBuffer& page, std::size_t count) {
  return Bytes(page.bytes.begin(), page.bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

// Flag bits are taken from the lowest up: 0 means a literal, 1 a coded token. In the first row
// 0x06 is binary 110, so 0x41 is a literal, 0x90 copies 9 - 6 = 3 bytes from distance 0 + 1 = 1,
// and 0xFF ends the stream: 0x41 four times.
TEST(DecodePage, WorkedStreams) {
  struct Case {
    const char* what;
    Bytes stream;
    Bytes expected;
  };
  // The flag byte 0x00 is used up by eight literals, so the end marker needs a flag byte of its
  // own, 0x01.
  Bytes eight_literals = {0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0x01, 0xFF};
  // A literal run's code is 0xC0 plus its length less 8. 0xFE therefore means 62 + 8 = 70, the
  // longest run, as 0xFF is the end marker.
  Bytes run70 = {0x03, 0xFE};
  Bytes seventy(70);
  std::iota(seventy.begin(), seventy.end(), std::uint8_t{1});
  run70.insert(run70.end(), seventy.begin(), seventy.end());
  run70.push_back(0xFF);
  const Case cases[] = {
      {"literal, short copy, end", {0x06, 0x41, 0x90, 0xFF}, {0x41, 0x41, 0x41, 0x41}},
      {"end at once", {0x01, 0xFF}, {}},
      {"eight literals then a new flag byte", eight_literals, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"literal run of 8", {0x03, 0xC0, 9, 8, 7, 6, 5, 4, 3, 2, 0xFF}, {9, 8, 7, 6, 5, 4, 3, 2}},
      {"literal run of 70", run70, seventy},
      // short copy 0xB1: distance 2, length 5, repeating the last two bytes
      {"overlapping short copy", {0x0C, 7, 9, 0xB1, 0xFF}, {7, 9, 7, 9, 7, 9, 7}},
      // long copy 0x04 0x02: length 4, distance 2
      {"long copy", {0x0C, 1, 2, 0x04, 0x02, 0xFF}, {1, 2, 1, 2, 1, 2}},
      // the end marker ignores the rest of its flag byte's bits
      {"end in the middle of a group", {0x02, 5, 0xFF, 6, 7}, {5}},
  };
  for (const Case& c : cases) {
    const Decoded decoded = decode(c.stream);
    EXPECT_EQ(prefix(decoded.page, c.expected.size()), c.expected) << c.what;
    EXPECT_EQ(decoded.summary.bytes_written, static_cast<int>(c.expected.size())) << c.what;
    EXPECT_EQ(decoded.page.bytes[c.expected.size()], 0xEE) << c.what << ": byte after the output";
    EXPECT_TRUE(decoded.summary.kept_earlier_bytes) << c.what;
  }
}

TEST(DecodePage, LongestLongCopyReachesItsFarthestDistance) {
  // 0x7F, 0xFF: length 34 from distance 3 * 256 + 255 = 1023.
  testing::StreamWriter stream;
  Bytes source(1023);
  // Steps of 7 give any 256 neighbouring bytes different values, so a copy from a distance one off
  // would not match.
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 7 + 1);
  for (std::size_t at = 0; at < source.size(); at += 70) {
    const std::size_t run = std::min<std::size_t>(70, source.size() - at);
    if (run >= 8) {
      testing::put_literal_run(stream, std::span(source).subspan(at, run));
    } else {
      for (std::size_t k = 0; k < run; ++k) testing::put_literal(stream, source[at + k]);
    }
  }
  testing::put_long_copy(stream, 1023, 34);
  EXPECT_EQ(stream.bytes[stream.bytes.size() - 2], 0x7F);
  // This 0xFF is the low byte of the distance; the end marker follows only with put_end.
  EXPECT_EQ(stream.bytes.back(), 0xFF);
  testing::put_end(stream);
  const Decoded decoded = decode(stream.bytes);
  ASSERT_EQ(decoded.summary.bytes_written, 1023 + 34);
  EXPECT_TRUE(std::equal(source.begin(), source.begin() + 34, decoded.page.bytes.begin() + 1023));
}

TEST(DecodePage, DistanceZeroKeepsWhatThePageHeld) {
  // 0x00, 0x00 at a coded position: length 3, distance 0.
  const Decoded decoded = decode({0x0A, 4, 0x00, 0x00, 0x05, 0xFF}, 0x33);
  // 0x0A is binary 1010: literal, copy, literal, end. The three bytes left alone still count as
  // written and move the position on, so 0x05 lands at index 4.
  EXPECT_EQ(prefix(decoded.page, 6), (Bytes{4, 0x33, 0x33, 0x33, 0x05, 0x33}));
  EXPECT_EQ(decoded.summary.bytes_written, 4 + 1);
  EXPECT_TRUE(decoded.summary.kept_earlier_bytes);
}

TEST(DecodePage, DamagedStreamsStayInsideThePage) {
  struct Case {
    const char* what;
    Bytes stream;
    Bytes expected;  // the page's first bytes; the rest keeps 0xEE
    int written;
  };
  // 0xC5 promises 5 + 8 = 13 literals, but the three that remain are still written and counted.
  // 0xA2 asks for 4 bytes at distance 3: from index 1 it reads indices -2, -1, 0 and 1, where
  // places before the page give 0, hence 0, 0, 9, 0.
  const Case cases[] = {
      {"no end marker", {0x00, 1, 2, 3}, {1, 2, 3}, 3},
      {"cut before a flag byte's tokens", {0x00}, {}, 0},
      {"cut inside a long copy", {0x02, 1, 0x04}, {1}, 1},
      {"cut inside a literal run", {0x01, 0xC5, 1, 2, 3}, {1, 2, 3}, 3},
      // short copy distance 3 from index 1: two source bytes before the page
      {"source before the page start", {0x02, 9, 0xA2}, {9, 0, 0, 9, 0}, 5},
      {"long copy before the page start", {0x01, 0x00, 0x05}, {0, 0, 0}, 3},
  };
  for (const Case& c : cases) {
    const Decoded decoded = decode(c.stream);
    EXPECT_EQ(prefix(decoded.page, c.expected.size()), c.expected) << c.what;
    EXPECT_EQ(decoded.summary.bytes_written, c.written) << c.what;
    EXPECT_EQ(decoded.page.bytes[static_cast<std::size_t>(c.written)], 0xEE) << c.what;
  }
}

TEST(DecodePage, StopsAtAFullPageAndCutsTheTokenThatWouldOverrun) {
  // 16,383 more bytes would fill the page; the long copies overrun it.
  testing::StreamWriter stream = testing::page_overrun_stream(5);
  testing::put_literal(stream, 6);  // never written: the page is full
  const Bytes bytes = stream.bytes;
  const Decoded decoded = decode(bytes);
  EXPECT_EQ(decoded.summary.bytes_written, kPageBytes);
  EXPECT_FALSE(decoded.summary.kept_earlier_bytes);
  // The trailing literal 6 would show up here if decoding went on and wrote it anywhere in the
  // page.
  EXPECT_TRUE(std::all_of(decoded.page.bytes.begin(), decoded.page.bytes.end(),
                          [](std::uint8_t b) { return b == 5; }));
}

TEST(DecodePage, PackedPagesRoundTripAndMatchTheReference) {
  const testing::Page pages[] = {testing::pattern_page(1), testing::noise_page(2), testing::Page{},
                                 testing::pattern_page(77)};
  for (const testing::Page& page : pages) {
    const Bytes stream = testing::pack_page(page);
    const Decoded decoded = decode(stream);
    EXPECT_EQ(decoded.page.bytes, page);
    // The reference must start from the same 0xEE fill as decode, or a byte that both leave
    // unwritten would differ.
    EXPECT_EQ(decoded.page.bytes, testing::unpack_reference(stream, [] {
                testing::Page filled;
                filled.fill(0xEE);
                return filled;
              }()));
    EXPECT_FALSE(decoded.summary.kept_earlier_bytes);
  }
}

}  // namespace
}  // namespace brelk

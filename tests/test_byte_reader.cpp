/*
 * Feeds short byte vectors to a reader and checks the numbers built from them, above all past the
 * end, where a missing byte enters the sum as -1.
 */
#include "container/byte_reader.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace brelk {
namespace {

struct WordCase {
  std::vector<std::uint8_t> bytes;
  int expected;
};

TEST(ByteReader, ReadWordIsLittleEndianSignedAndNegativeWhenCut) {
  const WordCase cases[] = {
      {{0x05, 0x01}, 261},
      {{0xFE, 0xFF}, -2},
      {{0x00, 0x80}, -32768},
      {{0x34}, -256 + 0x34},  // second byte missing
      {{}, -257},             // both missing
  };
  for (const WordCase& c : cases) {
    ByteReader reader{c.bytes};
    EXPECT_EQ(read_word(reader), c.expected) << "bytes: " << c.bytes.size();
  }
}

TEST(ByteReader, ReadAddressDropsTheHighByte) {
  // The third byte is unsigned here, unlike a word's second: three FF bytes give 16777215, so a
  // negative address means bytes were missing.
  const WordCase cases[] = {
      {{0x00, 0x01, 0x00, 0x80}, 256}, {{0x05, 0x00, 0x00, 0x80}, 5},
      {{0x05, 0x00, 0x00, 0x7F}, 5},   {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFF},
      {{0x05, 0x00, 0x00}, 5},          // only the dropped byte missing
      {{0x05, 0x01}, 5 + 256 - 65536},  // third byte missing: negative
      {{}, -1 - 256 - 65536},
  };
  for (const WordCase& c : cases) {
    ByteReader reader{c.bytes};
    EXPECT_EQ(read_address(reader), c.expected) << "bytes: " << c.bytes.size();
  }
}

TEST(ByteReader, SeekOutsideTheContainerSuppliesNothing) {
  const std::vector<std::uint8_t> bytes = {1, 2, 3, 4};
  ByteReader reader{bytes};
  // 4 is just past the last byte. The low 32 bits of 1 << 40 are zero, so an offset cut to 32 bits
  // would wrongly read byte 1.
  for (const std::int64_t offset : {std::int64_t{-1}, std::int64_t{-100000}, std::int64_t{4},
                                    std::int64_t{5}, std::int64_t{1} << 40}) {
    seek(reader, offset);
    EXPECT_EQ(read_byte(reader), kMissingByte) << offset;
    EXPECT_EQ(read_word(reader), -257) << offset;
    EXPECT_TRUE(read_block(reader, 10).empty()) << offset;
  }
  // The same reader must work again after the failed seeks.
  seek(reader, 2);
  EXPECT_EQ(read_word(reader), 3 + 4 * 256);
  // One byte is left, so the block is shortened, not refused.
  seek(reader, 3);
  EXPECT_EQ(read_block(reader, 10).size(), 1u);
}

}  // namespace
}  // namespace brelk

#include "container/table_search.hpp"

#include <gtest/gtest.h>

#include "support/container_builder.hpp"

namespace brelk {
namespace {

using testing::Bytes;
using testing::ContainerPlan;

// The 14 bytes that the search matches, with count and first address.
Bytes table_pattern(std::int16_t count, std::uint32_t first_address) {
  Bytes bytes;
  testing::put_u16(bytes, 0);
  testing::put_address(bytes, first_address);
  testing::put_u16(bytes, static_cast<std::uint16_t>(count));
  testing::put_u16(bytes, 0);
  testing::put_address(bytes, first_address);
  return bytes;
}

TEST(FindAddressTable, FindsTheLowestMatchIncludingOffsetZero) {
  Bytes at_zero = table_pattern(1, 0x100);
  EXPECT_EQ(find_address_table(at_zero), 0);

  Bytes twice(5, 0xAA);
  const Bytes pattern = table_pattern(1, 0x100);
  twice.insert(twice.end(), pattern.begin(), pattern.end());
  twice.insert(twice.end(), pattern.begin(), pattern.end());
  EXPECT_EQ(find_address_table(twice), 5);

  Bytes no_high_byte = pattern;
  no_high_byte[13] = 0x7F;
  EXPECT_FALSE(find_address_table(no_high_byte));
  EXPECT_FALSE(find_address_table(Bytes(pattern.begin(), pattern.end() - 1)));  // 13 bytes
  EXPECT_FALSE(find_address_table(Bytes{}));
  EXPECT_FALSE(find_address_table(Bytes(4096, 0)));
}

TEST(ReadLoadBase, TakesTheLeastOfAtMostSixteenAddresses) {
  struct Case {
    std::vector<std::uint32_t> slots;
    std::int16_t count;
    std::int32_t expected;
  };
  const Case cases[] = {
      {{0x10, 0x200, 0x100}, 3, 0x10},
      {{0x300, 0x200, 0x100}, 2, 0x200},  // only the first `count` slots count
      {{0x100}, 0, 0x0FFFFFFF},
      {{0x100}, -3, 0x0FFFFFFF},
      {{0x400, 0x300}, 20, 0},  // slots beyond the two written hold 0
  };
  for (const Case& c : cases) {
    ContainerPlan plan;
    plan.table_addresses = c.slots;
    plan.address_count = c.count;
    const Bytes bytes = testing::build(plan);
    ByteReader input{bytes};
    const EntryList base = read_load_base(input, 2);
    EXPECT_EQ(base.load_base, c.expected) << "count " << c.count;
    EXPECT_EQ(base.first_entry, 2 + 74);
  }
}

TEST(ReadLoadBase, ATableAtTheEndOfTheFileGivesNegativeAddresses) {
  const Bytes bytes = table_pattern(2, 0x100);  // the second slot is not in the file
  ByteReader input{bytes};
  EXPECT_EQ(read_load_base(input, 0).load_base, -1 - 256 - 65536);
}

// The search window's six fixed bytes (0, 1, 8, 9 are 0x00; 5 and 13 are
// 0x80) decide alone: any other value in one of them hides the table, any
// value in the eight others leaves it found.
TEST(FindAddressTable, EveryFixedByteOfThePatternMustMatchAndNoOtherByte) {
  const Bytes window = {0x00, 0x00, 0x11, 0x11, 0x11, 0x80, 0x11,
                        0x11, 0x00, 0x00, 0x11, 0x11, 0x11, 0x80};
  // Filler that cannot start a match, before and after the window.
  auto with_window = [](const Bytes& w) {
    Bytes bytes(3, 0x11);
    bytes.insert(bytes.end(), w.begin(), w.end());
    bytes.insert(bytes.end(), 14, 0x11);
    return bytes;
  };
  ASSERT_EQ(find_address_table(with_window(window)), 3);
  struct Case {
    std::size_t at;
    std::vector<std::uint8_t> values;
    bool found;
  };
  const Case cases[] = {
      {0, {0x01, 0x80, 0xFF}, false}, {1, {0x01, 0x80, 0xFF}, false},
      {5, {0x00, 0x7F, 0x81}, false}, {8, {0x01, 0x80, 0xFF}, false},
      {9, {0x01, 0x80, 0xFF}, false}, {13, {0x00, 0x7F, 0x81}, false},
      {2, {0x00, 0x80, 0xFF}, true},  {3, {0x00, 0x80, 0xFF}, true},
      {4, {0x00, 0x80, 0xFF}, true},  {6, {0x00, 0x80, 0xFF}, true},
      {7, {0x00, 0x80, 0xFF}, true},  {10, {0x00, 0x80, 0xFF}, true},
      {11, {0x00, 0x80, 0xFF}, true}, {12, {0x00, 0x80, 0xFF}, true},
  };
  for (const Case& c : cases) {
    for (const std::uint8_t value : c.values) {
      Bytes changed = window;
      changed[c.at] = value;
      const auto found = find_address_table(with_window(changed));
      if (c.found) {
        EXPECT_EQ(found, 3) << "byte " << c.at << " = " << int{value};
      } else {
        EXPECT_FALSE(found) << "byte " << c.at << " = " << int{value};
      }
    }
  }
}

}  // namespace
}  // namespace brelk

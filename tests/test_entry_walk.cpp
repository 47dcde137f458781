#include "container/entry_walk.hpp"

#include <gtest/gtest.h>

#include "support/container_builder.hpp"

namespace brelk {
namespace {

using testing::AddressListEntry;
using testing::Bytes;
using testing::ContainerPlan;
using testing::FrameEntry;
using testing::OtherEntry;
using testing::PiecePlan;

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
    const LoadBase base = read_load_base(input, 2);
    EXPECT_EQ(base.load_base, c.expected) << "count " << c.count;
    EXPECT_EQ(base.first_entry, 2 + 74);
  }
}

TEST(ReadLoadBase, ATableAtTheEndOfTheFileGivesNegativeAddresses) {
  const Bytes bytes = table_pattern(2, 0x100);  // the second slot is not in the file
  ByteReader input{bytes};
  EXPECT_EQ(read_load_base(input, 0).load_base, -1 - 256 - 65536);
}

struct Walked {
  std::vector<int> frame_numbers;
  std::vector<std::vector<PieceRecord>> frames;
};

Walked walk(const Bytes& bytes) {
  Walked walked;
  ByteReader input{bytes};
  const LoadBase base = read_load_base(input, *find_address_table(bytes));
  std::vector<PieceRecord> pieces(1);
  walk_entries(input, base, pieces, [&](std::span<PieceRecord> frame, int number) {
    walked.frame_numbers.push_back(number);
    walked.frames.emplace_back(frame.begin(), frame.end());
  });
  return walked;
}

TEST(WalkEntries, ReadsPiecesAndTurnsAddressesIntoOffsets) {
  ContainerPlan plan;
  plan.table_addresses = {0x110, 0x100, 0x180};
  plan.load_base = 0x100;
  PiecePlan first = testing::piece_plan(-3, 7, 20, 9, 0, 1, 2, 4);
  first.page_address = 0x100 + 0x40;
  first.palette_address = 0x100 + 0x1000;
  PiecePlan second = testing::piece_plan(1, 2, 3, 4, 0, 5, 6, -1);
  second.page_address = 0x90;  // below the load base
  second.palette_address = 0x100;
  plan.entries = {FrameEntry{{first, second}}};
  const Walked walked = walk(testing::build(plan));
  ASSERT_EQ(walked.frames.size(), 1u);
  const auto& pieces = walked.frames[0];
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].x, -3);
  EXPECT_EQ(pieces[0].y, 7);
  EXPECT_EQ(pieces[0].width, 20);
  EXPECT_EQ(pieces[0].height, 9);
  EXPECT_EQ(pieces[0].u, 1);
  EXPECT_EQ(pieces[0].v, 2);
  EXPECT_EQ(pieces[0].palette_number, 4);
  EXPECT_EQ(pieces[0].page_offset, 0x40);
  EXPECT_EQ(pieces[0].palette_offset, 0x1000);
  EXPECT_EQ(pieces[1].palette_number, -1);
  EXPECT_EQ(pieces[1].page_offset, -0x70);
  EXPECT_EQ(pieces[1].palette_offset, 0);
}

TEST(WalkEntries, SkipsOtherKindsByTheirLengthAndNumbersOnlyFrames) {
  ContainerPlan plan;
  const PiecePlan piece = testing::piece_plan(0, 0, 1, 1);
  plan.entries = {AddressListEntry{5}, FrameEntry{{piece, piece, piece}},
                  OtherEntry{300},     FrameEntry{{piece}},
                  AddressListEntry{1}, FrameEntry{{piece, piece}}};
  const Walked walked = walk(testing::build(plan));
  EXPECT_EQ(walked.frame_numbers, (std::vector<int>{0, 1, 2}));
  ASSERT_EQ(walked.frames.size(), 3u);
  EXPECT_EQ(walked.frames[0].size(), 3u);
  EXPECT_EQ(walked.frames[1].size(), 1u);
  EXPECT_EQ(walked.frames[2].size(), 2u);
}

TEST(WalkEntries, StopsAfterOneHundredFrames) {
  ContainerPlan plan;
  for (int i = 0; i < 120; ++i) {
    plan.entries.push_back(FrameEntry{{testing::piece_plan(i, 0, 1, 1)}});
  }
  const Walked walked = walk(testing::build(plan));
  ASSERT_EQ(walked.frames.size(), 100u);
  EXPECT_EQ(walked.frame_numbers.back(), 99);
  EXPECT_EQ(walked.frames.back()[0].x, 99);
}

TEST(WalkEntries, EndsAtACountOfZeroOrLessAndAtACutEntry) {
  const PiecePlan piece = testing::piece_plan(0, 0, 1, 1);
  ContainerPlan plan;
  plan.entries = {FrameEntry{{piece}}, FrameEntry{{piece}}};
  const testing::BuiltContainer built = testing::build_container(plan);
  const std::size_t second = built.entry_list_offset + 12 + 24;

  struct Case {
    const char* what;
    Bytes bytes;
    std::size_t frames;
  };
  Bytes zero_count = built.bytes;
  zero_count[second] = 0;
  zero_count[second + 1] = 0;
  Bytes negative_count = built.bytes;
  negative_count[second + 1] = 0x80;
  auto cut = [&](std::size_t length) {
    return Bytes(built.bytes.begin(), built.bytes.begin() + static_cast<std::ptrdiff_t>(length));
  };
  const Case cases[] = {
      {"whole", built.bytes, 2},
      {"count 0 with entries behind it", zero_count, 1},
      {"negative count", negative_count, 1},
      {"end of the table", cut(built.entry_list_offset), 0},
      {"inside the table", cut(40), 0},
      {"count word cut to one byte", cut(second + 1), 1},
      {"inside the entry head", cut(second + 11), 1},
      {"inside the piece records", cut(second + 12 + 23), 1},
      {"piece records complete", cut(second + 12 + 24), 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(walk(c.bytes).frames.size(), c.frames) << c.what;
  }
}

}  // namespace
}  // namespace brelk

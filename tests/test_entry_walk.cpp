/*
 * Checks how the entry list of a container is walked and where that walk ends. Each test describes
 * a container as a plan, builds it into bytes and passes them to walk(), which runs the table
 * lookup, the load base and the entry walk in that order and copies what the callback receives.
 * The tests then compare the frames, their numbers and their pieces. Some change or cut the built
 * bytes first, to reach entries that a plan alone does not give.
 */
#include "container/entry_walk.hpp"

#include <gtest/gtest.h>

#include "support/container_builder.hpp"
#include "support/test_helpers.hpp"

namespace brelk {
namespace {

using testing::AddressListEntry;
using testing::Bytes;
using testing::ContainerPlan;
using testing::FrameEntry;
using testing::OtherEntry;
using testing::PiecePlan;

// Both vectors grow together, one element per callback, so the same index in each means the same
// frame.
struct Walked {
  std::vector<int> frame_numbers;
  std::vector<std::vector<PieceRecord>> frames;
};

// The bytes must hold a table that find_address_table can find, even when cut short, because its
// result is dereferenced at once.
Walked walk(const Bytes& bytes) {
  Walked walked;
  ByteReader input{bytes};
  const EntryList base = read_load_base(input, *find_address_table(bytes));
  // Starts smaller than the frames of two and three pieces below, so those tests also cover a
  // buffer that is too short at first.
  std::vector<PieceRecord> pieces(1);
  walk_entries(input, base, pieces, [&](std::span<PieceRecord> frame, int number) {
    walked.frame_numbers.push_back(number);
    // The span is only a view, so the pieces are copied out to outlive the callback.
    walked.frames.emplace_back(frame.begin(), frame.end());
  });
  return walked;
}

TEST(WalkEntries, ReadsPiecesAndTurnsAddressesIntoOffsets) {
  ContainerPlan plan;
  // The lowest address, 0x100, is not the first: with 0x110 as the base the first page offset
  // would be 0x30 instead of 0x40.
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
  // Offsets are signed: 0x90 - 0x100 = -0x70, not a wrapped or clamped value.
  EXPECT_EQ(pieces[1].page_offset, -0x70);
  EXPECT_EQ(pieces[1].palette_offset, 0);
}

TEST(WalkEntries, SkipsOtherKindsByTheirLengthAndNumbersOnlyFrames) {
  ContainerPlan plan;
  const PiecePlan piece = testing::piece_plan(0, 0, 1, 1);
  // The frames have 3, 1 and 2 pieces, so a lost, repeated or swapped frame shows in the sizes.
  plan.entries = {AddressListEntry{5}, FrameEntry{{piece, piece, piece}},
                  OtherEntry{300},     FrameEntry{{piece}},
                  AddressListEntry{1}, FrameEntry{{piece, piece}}};
  const Walked walked = walk(testing::build(plan));
  // The frames are entries 1, 3 and 5 of the list, yet number 0, 1 and 2: skipped entries use up
  // no number.
  EXPECT_EQ(walked.frame_numbers, (std::vector<int>{0, 1, 2}));
  ASSERT_EQ(walked.frames.size(), 3u);
  EXPECT_EQ(walked.frames[0].size(), 3u);
  EXPECT_EQ(walked.frames[1].size(), 1u);
  EXPECT_EQ(walked.frames[2].size(), 2u);
}

// Entry bytes 7 and 11 give the kind: 0x80 in byte 11 alone a frame entry,
// in both an address list, anything else another entry. The entry under test
// has count 1 and zeros behind its head, so each kind ends the walk
// differently: as a frame it is one frame of one piece followed by a count of
// 0; as an address list (16 bytes) it is followed by a count of 0; as another
// entry (76 bytes) it is followed by a frame of two pieces.
TEST(WalkEntries, BothKindBytesDecideTheKindOfAnEntry) {
  enum class Kind { frame, address_list, other };
  struct Case {
    std::uint8_t byte7;
    std::uint8_t byte11;
    Kind kind;
  };
  // Values next to 0x80 show that the whole byte is compared, not its top bit: 0x81 in byte 7 with
  // 0x80 in byte 11 is still a frame.
  const Case cases[] = {
      {0x00, 0x80, Kind::frame}, {0x7F, 0x80, Kind::frame},        {0x81, 0x80, Kind::frame},
      {0xFF, 0x80, Kind::frame}, {0x80, 0x80, Kind::address_list}, {0x80, 0x00, Kind::other},
      {0x80, 0x7F, Kind::other}, {0x80, 0xFF, Kind::other},        {0x00, 0x00, Kind::other},
      {0xFF, 0x81, Kind::other}, {0x00, 0x7F, Kind::other},
  };
  const PiecePlan piece = testing::piece_plan(9, 0, 1, 1);
  for (const Case& c : cases) {
    ContainerPlan plan;
    plan.entries = {OtherEntry{1, c.byte7, c.byte11}, FrameEntry{{piece, piece}}};
    std::vector<std::size_t> piece_counts;
    for (const auto& frame : walk(testing::build(plan)).frames)
      piece_counts.push_back(frame.size());
    const std::vector<std::size_t> expected = c.kind == Kind::frame ? std::vector<std::size_t>{1}
                                              : c.kind == Kind::address_list
                                                  ? std::vector<std::size_t>{}
                                                  : std::vector<std::size_t>{2};
    // The braces turn the bytes into numbers; a std::uint8_t would be printed as a character.
    EXPECT_EQ(piece_counts, expected)
        << "bytes 7 and 11: " << int{c.byte7} << ", " << int{c.byte11};
  }
}

TEST(WalkEntries, StopsAfterOneHundredFrames) {
  ContainerPlan plan;
  for (int i = 0; i < 120; ++i) {
    // x carries the index of the frame, so the last x of 99 proves that the first hundred were
    // kept.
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
  // The first entry takes a 12-byte head and one 24-byte piece record, so the second starts 36
  // bytes into the list.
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
  // Sets the high byte of the little-endian count and leaves the low byte at 1: 0x8001 reads as
  // -32767.
  negative_count[second + 1] = 0x80;
  auto cut = [&](std::size_t length) { return testing::cut(built.bytes, length); };
  // A frame counts only when complete: with 23 of the 24 bytes of its piece record the second is
  // dropped whole, with all 24 it is reported.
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

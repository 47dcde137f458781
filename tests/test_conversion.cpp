#include "driver/conversion.hpp"

#include <gtest/gtest.h>

#include "support/container_builder.hpp"
#include "support/conversion_checks.hpp"
#include "support/sample_containers.hpp"
#include "support/test_helpers.hpp"

namespace brelk {
namespace {

using checks::ConversionRun;
using checks::convert_in_memory;
using testing::Bytes;
using testing::ContainerPlan;
using testing::FrameEntry;
using testing::Page;
using testing::PiecePlan;

using testing::dword_at;

// The palette index at frame position (x, y), y counted from the top row.
int pixel(const Bytes& bitmap, int x, int y) {
  const auto width = static_cast<int>(dword_at(bitmap, 18));
  const auto height = static_cast<int>(dword_at(bitmap, 22));
  return bitmap[static_cast<std::size_t>(1078 + (height - 1 - y) * width + x)];
}

Page filled_page(std::uint8_t value) {
  Page page{};
  page.fill(value);
  return page;
}

// Blocks 0 and 1: a raw page of 5s with a transparent column 0, and the
// palettes; block 2: a packed page of 9s.
ContainerPlan two_page_plan() {
  ContainerPlan plan;
  Page fives = filled_page(5);
  for (int r = 0; r < 128; ++r) fives[static_cast<std::size_t>(r * 128)] = 0;
  testing::Colours first{}, second{};
  first[0] = 0x7FFF;
  first[5] = 0x001F;
  second[0] = 0x7C00;
  const testing::Colours palettes[] = {first, second};
  plan.blocks = {testing::raw_page_block(fives), testing::palette_block(palettes),
                 testing::packed_page_block(testing::pack_page(filled_page(9)))};
  return plan;
}

TEST(ConvertContainer, DrawsEveryFrameWithItsFirstPiecesPalette) {
  ContainerPlan plan = two_page_plan();
  PiecePlan night = testing::piece_plan(0, 0, 4, 2, 2);
  night.palette_number = 1;
  plan.entries = {
      FrameEntry{{testing::piece_plan(-2, -1, 3, 3, 0), testing::piece_plan(2, 1, 2, 2, 2)}},
      testing::AddressListEntry{4}, FrameEntry{{night, testing::piece_plan(0, 0, 3, 1, 0)}}};
  const ConversionRun run = convert_in_memory(testing::build(plan));
  checks::check_conversion(run);
  ASSERT_FALSE(run.failure);
  ASSERT_EQ(run.bitmaps.size(), 2u);

  const Bytes& first = run.bitmaps[0].bytes;
  EXPECT_EQ(run.bitmaps[0].name, "demo.bmp");
  EXPECT_EQ(dword_at(first, 18), 8u);  // pieces moved by (2, 1): right edge 6
  EXPECT_EQ(dword_at(first, 22), 4u);
  EXPECT_EQ(dword_at(first, 54), 0x00F8F8F8u);          // colour 0: white
  EXPECT_EQ(dword_at(first, 54 + 4 * 5), 0x00F80000u);  // colour 5: red (stored B, G, R, 0)
  const std::vector<std::string> rows = {"05500000",    // top row
                                         "05500000", "05509900", "00009900"};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(pixel(first, x, y),
                rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] - '0')
          << x << "," << y;
    }
  }
  const Bytes& second = run.bitmaps[1].bytes;
  EXPECT_EQ(run.bitmaps[1].name, "demo1.bmp");
  EXPECT_EQ(dword_at(second, 54), 0x000000F8u);  // colour 0 of palette 1: blue
  EXPECT_EQ(pixel(second, 0, 0), 9);  // the raw page's transparent column shows the packed piece
  EXPECT_EQ(pixel(second, 1, 0), 5);
  EXPECT_EQ(pixel(second, 3, 1), 9);
}

TEST(ConvertContainer, PageBufferAndPaletteCarryOverWhatLaterFramesDoNotReplace) {
  ContainerPlan plan = two_page_plan();
  testing::StreamWriter two_bytes;  // rewrites only the page's first two bytes
  testing::put_literal(two_bytes, 1);
  testing::put_literal(two_bytes, 2);
  testing::put_end(two_bytes);
  plan.blocks.push_back(testing::packed_page_block(two_bytes.bytes));  // block 3
  PiecePlan cut_palette = testing::piece_plan(0, 0, 4, 1, 3);
  cut_palette.palette_address = 0x100;  // below the load base: supplies nothing
  plan.entries = {FrameEntry{{testing::piece_plan(0, 0, 4, 1, 2)}}, FrameEntry{{cut_palette}}};
  const ConversionRun run = convert_in_memory(testing::build(plan));
  ASSERT_EQ(run.bitmaps.size(), 2u);
  const Bytes& second = run.bitmaps[1].bytes;
  EXPECT_EQ(pixel(second, 0, 0), 1);
  EXPECT_EQ(pixel(second, 1, 0), 2);
  EXPECT_EQ(pixel(second, 2, 0), 9);  // left by the first frame's page
  EXPECT_EQ(pixel(second, 3, 0), 9);
  EXPECT_EQ(dword_at(second, 54), 0x00F8F8F8u);  // the first frame's palette stays
}

TEST(ConvertContainer, AFailureKeepsEarlierBitmapsAndThePiecesDrawnBefore) {
  ContainerPlan plan = two_page_plan();
  Bytes bad = testing::raw_page_block(filled_page(3), 7);
  plan.blocks.push_back(bad);  // block 3: block ID 7
  const FrameEntry good{{testing::piece_plan(0, 0, 4, 4, 0)}};
  plan.entries = {
      good, good,
      FrameEntry{{testing::piece_plan(0, 0, 8, 2, 2), testing::piece_plan(0, 0, 8, 2, 3),
                  testing::piece_plan(0, 0, 8, 2, 0)}},
      good};
  const ConversionRun run = convert_in_memory(testing::build(plan));
  checks::check_conversion(run);
  EXPECT_EQ(run.failure, "ID error!\n");
  ASSERT_EQ(run.bitmaps.size(), 3u);
  EXPECT_EQ(run.bitmaps[0].bytes, run.bitmaps[1].bytes);
  const Bytes& third = run.bitmaps[2].bytes;
  EXPECT_EQ(third.size(), 1078u + 8 * 2);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(pixel(third, x, 1), 9) << x;  // drawn before the failure

  std::get<FrameEntry>(plan.entries[2]).pieces[0].width = 30000;
  std::get<FrameEntry>(plan.entries[2]).pieces[0].height = 30000;
  const ConversionRun refused = convert_in_memory(testing::build(plan));
  EXPECT_EQ(refused.failure, "canvas too large![demo2.bmp]\n");
  EXPECT_EQ(refused.bitmaps.size(), 2u);
}

TEST(ConvertContainer, EndsWithoutFramesOrWithoutATable) {
  ContainerPlan plan = two_page_plan();
  plan.entries = {FrameEntry{{testing::piece_plan(0, 0, 4, 4, 0)}, 0},
                  FrameEntry{{testing::piece_plan(0, 0, 4, 4, 0)}}};
  const ConversionRun none = convert_in_memory(testing::build(plan));
  EXPECT_FALSE(none.failure);
  EXPECT_TRUE(none.bitmaps.empty());

  const ConversionRun no_table = convert_in_memory(Bytes(100, 0x80));
  EXPECT_EQ(no_table.failure, "table not found!\n");
  EXPECT_TRUE(no_table.bitmaps.empty());
}

TEST(ConvertContainer, PageReuseGivesTheBitmapsOfThePlainPathOnALargeContainer) {
  const Bytes container = testing::bench_container(1);
  const ConversionRun run = convert_in_memory(container);
  checks::check_conversion(run);
  ASSERT_FALSE(run.failure);
  EXPECT_EQ(run.bitmaps.size(), 100u);
  checks::check_container(container);  // loading every page the plain way gives the same
}

}  // namespace
}  // namespace brelk

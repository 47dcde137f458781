#include "run/conversion.hpp"

#include <gtest/gtest.h>

#include <new>

#include "bitmap_meter.hpp"
#include "picture/bitmap.hpp"
#include "run/messages.hpp"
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

// The names stored by a run, and its message, without keeping any bitmap.
struct CountedRun {
  std::vector<std::string> names;
  std::int64_t bytes = 0;
  std::string failure;
};

CountedRun count_run(const Bytes& container, const ConversionOptions& options = {}) {
  CountedRun run;
  try {
    convert_container(
        container, "demo",
        [&run](const FrameBitmap& bitmap) {
          run.names.push_back(bitmap.output_name);
          run.bytes += static_cast<std::int64_t>(bitmap.bytes.size());
        },
        options);
  } catch (const Failure& failure) {
    run.failure = message_of(failure);
  }
  return run;
}

// Frames of one 1 x 1 piece at (side - 1, side - 1): side x side canvases.
Bytes corner_frames(int frames, int side) {
  ContainerPlan plan = two_page_plan();
  for (int i = 0; i < frames; ++i) {
    plan.entries.push_back(FrameEntry{{testing::piece_plan(side - 1, side - 1, 1, 1, 0)}});
  }
  return testing::build(plan);
}

TEST(ConvertContainer, RefusesTheFrameThatTakesTheRunPastItsOutputBudget) {
  // 16384 x 16384 canvases: the largest allowed, 2^28 + 1078 bytes each; the
  // fourth would pass 1 GiB.
  const CountedRun full = count_run(corner_frames(5, 16384));
  EXPECT_EQ(full.failure, "output too large![demo3.bmp]\n");
  EXPECT_EQ(full.names, (std::vector<std::string>{"demo.bmp", "demo1.bmp", "demo2.bmp"}));

  // A lowered budget: frames of 1078 + 64 bytes fit exactly, one byte less
  // refuses the last; a refused frame's bytes are not counted.
  const Bytes small = corner_frames(3, 8);
  ConversionOptions options;
  options.max_output_bytes = 3 * (1078 + 64);
  EXPECT_EQ(count_run(small, options).failure, "");
  options.max_output_bytes -= 1;
  const CountedRun short_by_one = count_run(small, options);
  EXPECT_EQ(short_by_one.failure, "output too large![demo2.bmp]\n");
  EXPECT_EQ(short_by_one.bytes, 2 * (1078 + 64));
  options.max_output_bytes = kMaxOutputBytes * 4;  // above the budget counts as the budget
  EXPECT_EQ(count_run(corner_frames(5, 16384), options).failure, "output too large![demo3.bmp]\n");
}

// Memory that runs out for a frame's bitmap names that frame; the frames
// before it were handed over.
TEST(ConvertContainer, RunningOutOfMemoryNamesTheFrame) {
  int asked = 0;
  int handed = 0;
  ConversionOptions options;
  std::vector<std::uint8_t> memory;
  options.bitmap_memory = [&](std::size_t size) -> std::span<std::uint8_t> {
    if (asked++ == 2) throw std::bad_alloc();
    memory.resize(size);
    return memory;
  };
  try {
    convert_container(
        testing::demo_container(), "demo", [&handed](const FrameBitmap&) { ++handed; }, options);
    ADD_FAILURE() << "the run did not fail";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind, FailureKind::out_of_memory);
    EXPECT_EQ(failure.frame, 2);
  }
  EXPECT_EQ(handed, 2);
}

// Drawing work counts the canvas pixels a frame's pieces actually visit.
TEST(ConvertContainer, RefusesAFrameWhosePiecesVisitTooManyPixels) {
  struct Case {
    const char* what;
    std::vector<PiecePlan> pieces;
    bool refused;
  };
  const PiecePlan page = testing::piece_plan(0, 0, 128, 128, 0);               // 16,384 pixels
  const PiecePlan through = testing::piece_plan(0, 0, 4096, 384, 0, 0, -255);  // 128 x 4096
  const PiecePlan outside = testing::piece_plan(0, 0, 4096, 2000, 0, 0, 200);  // below the page
  // Pieces through the page beyond the one page each that the bound allows:
  // 4,194,304 / (128 x 4096 - 16,384) = 8.26.
  std::vector<PiecePlan> nine_through(9, through);
  std::vector<PiecePlan> eight_through(8, through);
  std::vector<PiecePlan> many_pages(6000, page);
  std::vector<PiecePlan> many_outside(2000, outside);
  many_outside.push_back(through);
  many_outside.push_back(through);
  const Case cases[] = {
      {"6000 whole pages on one spot", many_pages, false},
      {"8 pieces reading on through their page", eight_through, false},
      {"9 pieces reading on through their page", nine_through, true},
      {"pieces far below their page visit nothing", many_outside, false},
  };
  for (const Case& c : cases) {
    ContainerPlan plan = two_page_plan();
    plan.entries = {FrameEntry{{page}}, FrameEntry{c.pieces}};
    const CountedRun run = count_run(testing::build(plan));
    EXPECT_EQ(run.failure, c.refused ? "drawing too large![demo1.bmp]\n" : "") << c.what;
    EXPECT_EQ(run.names.size(), c.refused ? 1u : 2u) << c.what;
  }
}

// Frames of one 1 x 1 piece at (side - 1, side - 1) for each side.
Bytes corner_frames_of(std::initializer_list<int> sides) {
  ContainerPlan plan = two_page_plan();
  for (const int side : sides) {
    plan.entries.push_back(FrameEntry{{testing::piece_plan(side - 1, side - 1, 1, 1, 0)}});
  }
  return testing::build(plan);
}

// The run's own buffer grows by freeing the smaller bitmap before making the
// larger, with a quarter to spare, and is reused (not made again) for a
// frame that fits in it: canvases that grow a little at a time make it once.
TEST(ConvertContainer, HoldsOneBitmapAtATimeAsFramesGrow) {
  struct Case {
    const char* what;
    std::initializer_list<int> sides;
    std::size_t made;
    std::size_t peak;
  };
  const std::size_t largest = bitmap_size(1024, 1024);
  const Case cases[] = {
      {"doubling", {256, 512, 1024, 300, 1024}, 3, largest + largest / 4},
      {"a little at a time",
       {256, 260, 264, 272, 280, 284, 256},
       1,
       bitmap_size(256, 256) + bitmap_size(256, 256) / 4},
  };
  for (const Case& c : cases) {
    const Bytes container = corner_frames_of(c.sides);
    testing::reset_array_peak();
    const CountedRun run = count_run(container);
    EXPECT_EQ(run.failure, "") << c.what;
    EXPECT_EQ(run.names.size(), c.sides.size()) << c.what;
    EXPECT_EQ(testing::arrays_made(), c.made) << c.what;
    EXPECT_EQ(testing::array_peak_above_start(), c.peak) << c.what;
  }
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

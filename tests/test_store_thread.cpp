#include "lib/store_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "bitmap_meter.hpp"
#include "files/picture_file.hpp"
#include "picture/bitmap.hpp"
#include "support/container_builder.hpp"
#include "support/conversion_checks.hpp"
#include "support/sample_containers.hpp"
#include "support/test_helpers.hpp"

namespace brelk {
namespace {

using testing::Bytes;
using testing::ContainerPlan;
using testing::FrameEntry;

// What a run's store saw: the pictures in the order their stores began,
// the thread of each, and whether two stores ever ran at once.
struct Recorder {
  std::mutex mutex;
  std::vector<checks::StoredBitmap> pictures;
  std::vector<bool> complete;
  std::vector<std::thread::id> threads;
  std::atomic<bool> storing{false};
  std::atomic<bool> overlapped{false};
  int failing_frame = -1;                   // this frame's store fails
  std::chrono::milliseconds store_time{0};  // each store takes at least this long
  std::size_t peak_at_store = 0;            // the most bitmap bytes live during a store

  BitmapSink store() {
    return [this](const FrameBitmap& bitmap) {
      if (storing.exchange(true)) overlapped = true;
      {
        std::lock_guard lock(mutex);
        pictures.push_back({bitmap.output_name, {bitmap.bytes.begin(), bitmap.bytes.end()}});
        complete.push_back(bitmap.complete);
        threads.push_back(std::this_thread::get_id());
      }
      std::this_thread::sleep_for(store_time);
      storing = false;
      if (bitmap.number == failing_frame) {
        throw Failure{FailureKind::file_create, bitmap.output_name};
      }
    };
  }
};

// Frames of one 8 x 8 piece on side x side canvases, each at its own place
// so that every picture differs; `refused` adds a frame past the canvas
// limit, `bad` one whose page has a bad block ID.
Bytes frames_of(std::initializer_list<int> sides, bool refused = false, bool bad = false) {
  ContainerPlan plan;
  const testing::Colours palettes[] = {testing::gradient_palette(3)};
  plan.blocks = {testing::raw_page_block(testing::pattern_page(4)),
                 testing::palette_block(palettes),
                 testing::raw_page_block(testing::pattern_page(5), 9)};
  int i = 0;
  for (const int side : sides) {
    plan.entries.push_back(FrameEntry{{testing::piece_plan(side - 1, side - 1, 1, 1, 0),
                                       testing::piece_plan(i * 5 % side, i * 3 % side, 8, 8, 0)}});
    ++i;
  }
  if (refused) plan.entries.push_back(FrameEntry{{testing::piece_plan(20000, 20000, 1, 1, 0)}});
  if (bad) {
    plan.entries.push_back(
        FrameEntry{{testing::piece_plan(255, 255, 1, 1, 0), testing::piece_plan(0, 0, 8, 8, 2)}});
  }
  return testing::build(plan);
}

// Every picture is stored once, in order, with the bytes of a run that
// stores each itself, whether it goes to the store thread or not, and no
// two stores run at once.
TEST(StoreThread, StoresThePicturesOfAPlainRunInOrder) {
  const Bytes container = testing::bench_container(1);  // 100 frames of 256 x 256
  const checks::ConversionRun plain = checks::convert_in_memory(container);
  struct Case {
    const char* what;
    StoreThreadSettings settings;
    bool on_store_thread;
  };
  const std::size_t picture = bitmap_size(256, 256);
  const Case cases[] = {
      {"small pictures, stored at once", {}, false},
      {"every picture on the store thread", {0, 2 * picture}, true},
      {"too large for a second bitmap", {0, 2 * picture - 1}, true},
      {"larger than the allowance", {0, picture - 1}, false},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    recorder.store_time = std::chrono::milliseconds(1);
    const StoredRun run =
        convert_and_store(container, "demo", recorder.store(), this_system(), c.settings);
    EXPECT_FALSE(run.failure) << c.what;
    EXPECT_EQ(run.pictures, 100) << c.what;
    ASSERT_EQ(recorder.pictures.size(), plain.bitmaps.size()) << c.what;
    for (std::size_t i = 0; i < plain.bitmaps.size(); ++i) {
      EXPECT_EQ(recorder.pictures[i].name, plain.bitmaps[i].name) << c.what;
      EXPECT_TRUE(recorder.pictures[i].bytes == plain.bitmaps[i].bytes) << c.what << " " << i;
      EXPECT_EQ(recorder.threads[i] != std::this_thread::get_id(), c.on_store_thread)
          << c.what << " " << i;
    }
    EXPECT_FALSE(recorder.overlapped) << c.what;
  }
}

// A failed store ends the run with its failure, naming its frame: nothing
// after it is stored, and a failure the drawing thread meets later (a
// refused frame, a bad block ID) does not replace it. Without a failed
// store the run ends on its own failure once every picture before it is
// stored, and the partial picture of a bad block ID is stored first.
TEST(StoreThread, AFailedStoreStopsTheRunAndComesFirst) {
  const StoreThreadSettings on_thread{0, std::size_t{1} << 20};
  struct Case {
    const char* what;
    Bytes container;
    int failing_frame;
    FailureKind kind;
    int frame;
    std::size_t stores;
    int pictures;
  };
  const Case cases[] = {
      {"first frame", frames_of({256, 256, 256}), 0, FailureKind::file_create, 0, 1, 0},
      {"middle frame", frames_of({256, 256, 256, 256}), 2, FailureKind::file_create, 2, 3, 2},
      {"last frame", frames_of({256, 256, 256}), 2, FailureKind::file_create, 2, 3, 2},
      {"before a refused frame", frames_of({256, 256}, true), 1, FailureKind::file_create, 1, 2, 1},
      {"before a bad block ID", frames_of({256, 256}, false, true), 1, FailureKind::file_create, 1,
       2, 1},
      {"the partial picture", frames_of({256, 256}, false, true), 2, FailureKind::file_create, 2, 3,
       2},
      {"a refused frame", frames_of({256, 256}, true), -1, FailureKind::canvas_too_large, 2, 2, 2},
      {"a bad block ID", frames_of({256, 256}, false, true), -1, FailureKind::bad_block_id, 2, 3,
       3},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    recorder.failing_frame = c.failing_frame;
    recorder.store_time = std::chrono::milliseconds(20);
    const StoredRun run =
        convert_and_store(c.container, "demo", recorder.store(), this_system(), on_thread);
    ASSERT_TRUE(run.failure) << c.what;
    EXPECT_EQ(run.failure->kind, c.kind) << c.what;
    EXPECT_EQ(run.failure->frame, c.frame) << c.what;
    EXPECT_EQ(recorder.pictures.size(), c.stores) << c.what;
    EXPECT_EQ(run.pictures, c.pictures) << c.what;
    EXPECT_FALSE(recorder.overlapped) << c.what;
    if (c.kind == FailureKind::bad_block_id) {
      EXPECT_FALSE(recorder.complete.back()) << c.what;
    }
  }
}

// A small picture after a large one is stored by the drawing thread, but
// only once the large one's store has returned.
TEST(StoreThread, SmallPicturesWaitForTheOneBeingStored) {
  const Bytes container = frames_of({512, 64, 512, 512, 32, 16});
  Recorder recorder;
  recorder.store_time = std::chrono::milliseconds(20);
  const StoredRun run = convert_and_store(container, "demo", recorder.store(), this_system());
  EXPECT_FALSE(run.failure);
  EXPECT_EQ(run.pictures, 6);
  EXPECT_FALSE(recorder.overlapped);
  ASSERT_EQ(recorder.threads.size(), 6u);
  const auto here = std::this_thread::get_id();
  EXPECT_NE(recorder.threads[0], here);
  EXPECT_EQ(recorder.threads[1], here);
  EXPECT_EQ(recorder.threads[4], here);
}

// Two bitmaps are held at once only while both fit the allowance: frames too
// large for it cost one bitmap, as without the store thread.
TEST(StoreThread, ASecondBitmapOnlyWithinTheAllowance) {
  const std::size_t picture = bitmap_size(256, 256);
  struct Case {
    const char* what;
    std::initializer_list<int> sides;
    std::size_t allowance;
    std::size_t peak;
  };
  const Case cases[] = {
      {"two fit", {256, 256, 256, 256}, 2 * picture, 2 * picture},
      {"two do not fit", {256, 256, 256, 256}, 2 * picture - 1, picture},
      {"growing past the allowance",
       {128, 256, 256, 128},
       picture + bitmap_size(128, 128) - 1,
       picture},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    recorder.store_time = std::chrono::milliseconds(10);
    const Bytes container = frames_of(c.sides);
    testing::reset_array_peak();
    const StoredRun run =
        convert_and_store(container, "demo", recorder.store(), this_system(), {0, c.allowance});
    EXPECT_FALSE(run.failure) << c.what;
    EXPECT_EQ(run.pictures, static_cast<int>(c.sides.size())) << c.what;
    EXPECT_EQ(testing::array_peak_above_start(), c.peak) << c.what;
  }
}

// The command's own store, store_picture_file, called from the store
// thread: the files are the pictures of a plain run, and no temporary file
// is left.
TEST(StoreThread, StoresThePictureFilesFromItsThread) {
  const Bytes container = testing::bench_container(4);  // 512 x 512 and 768 x 768
  const checks::ConversionRun plain = checks::convert_in_memory(container);
  const testing::TempFolder folder;
  const std::string base = (folder.path / "demo").string();
  const StoredRun run = convert_and_store(
      container, base,
      [](const FrameBitmap& bitmap) { store_picture_file(bitmap.output_name, bitmap.bytes); },
      this_system());
  EXPECT_FALSE(run.failure);
  EXPECT_EQ(run.pictures, 100);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path)) {
    ++files;
  }
  EXPECT_EQ(files, plain.bitmaps.size());
  for (const checks::StoredBitmap& bitmap : plain.bitmaps) {
    EXPECT_TRUE(testing::read_file((folder.path / bitmap.name).string()) == bitmap.bytes)
        << bitmap.name;
  }
}

}  // namespace
}  // namespace brelk

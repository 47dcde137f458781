// The C interface of include/brelk.h, used as a program in any language
// would: only the header's names, plain records and status codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "brelk.h"
#include "failing_allocations.hpp"
#include "support/damaged_containers.hpp"
#include "support/sample_containers.hpp"
#include "support/test_helpers.hpp"

namespace brelk {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::dword_at;

// What brelk_convert handed to the callback, copied out of its views.
struct SeenFrame {
  int number = 0;
  int width = 0;
  int height = 0;
  Bytes bmp;
  bool complete = true;
};

struct Conversion {
  brelk_result result{};
  std::vector<SeenFrame> frames;
};

// Checks that the views of one frame agree with its picture file: the size
// fields, the top row at the end of the bottom-up rows, the palette beside
// the colour table. Returns the frame copied.
SeenFrame check_views(const brelk_frame& frame) {
  SeenFrame seen{frame.number, frame.width, frame.height, {}, frame.complete != 0};
  seen.bmp.assign(frame.bmp, frame.bmp + frame.bmp_size);
  EXPECT_EQ(frame.width % 4, 0);
  EXPECT_EQ(frame.bmp_size, 1078u + std::size_t(frame.width) * std::size_t(frame.height));
  EXPECT_EQ(dword_at(seen.bmp, 18), std::uint32_t(frame.width));
  EXPECT_EQ(dword_at(seen.bmp, 22), std::uint32_t(frame.height));
  EXPECT_EQ(frame.stride, -static_cast<std::ptrdiff_t>(frame.width));
  for (int row = 0; row < frame.height; ++row) {
    // Row `row` from the top is stored height - 1 - row rows after the pixel offset.
    const std::uint8_t* stored =
        frame.bmp + 1078 + std::size_t(frame.height - 1 - row) * std::size_t(frame.width);
    EXPECT_EQ(frame.indices + row * frame.stride, stored) << "row " << row;
  }
  for (int colour = 0; colour < 256; ++colour) {
    const std::uint8_t* entry = frame.bmp + 54 + colour * 4;
    EXPECT_EQ(frame.palette[colour * 3], entry[2]) << "red of colour " << colour;
    EXPECT_EQ(frame.palette[colour * 3 + 1], entry[1]) << "green of colour " << colour;
    EXPECT_EQ(frame.palette[colour * 3 + 2], entry[0]) << "blue of colour " << colour;
  }
  return seen;
}

// The calls as most callers make them: with a result record, whose status
// is the one returned.
brelk_result convert_bytes(const std::uint8_t* container, std::size_t size,
                           const brelk_options* options, brelk_frame_callback on_frame,
                           void* user) {
  brelk_result result = BRELK_RESULT_INIT;
  EXPECT_EQ(brelk_convert(container, size, options, on_frame, user, &result), result.status);
  return result;
}

brelk_result convert_named(const char* name, char* line, std::size_t line_size) {
  brelk_result result = BRELK_RESULT_INIT;
  EXPECT_EQ(brelk_convert_file(name, nullptr, line, line_size, &result), result.status);
  return result;
}

int keep_frame(const brelk_frame* frame, void* user) {
  static_cast<Conversion*>(user)->frames.push_back(check_views(*frame));
  return 0;
}

Conversion convert(const Bytes& container, const brelk_options* options = nullptr) {
  Conversion conversion;
  conversion.result =
      convert_bytes(container.data(), container.size(), options, keep_frame, &conversion);
  return conversion;
}

// The status whose text a message of the command begins with, and the frame
// number a bracketed picture name gives ("demo3.bmp": 3, "demo.bmp": 0).
struct ExpectedStatus {
  brelk_status status = BRELK_OK;
  int frame = -1;
};

ExpectedStatus expected_status(const std::string& output) {
  const std::string message = output.substr(output.find(':') + 1);
  if (message == "\n") return {};
  for (int status = BRELK_TABLE_NOT_FOUND; status <= BRELK_FILE_WRITE_ERROR; ++status) {
    const std::string text = brelk_status_message(static_cast<brelk_status>(status));
    if (message.rfind(text, 0) != 0) continue;
    ExpectedStatus expected{static_cast<brelk_status>(status), -1};
    const std::size_t bracket = message.find("[demo");
    if (bracket != std::string::npos) {
      const std::string digits = message.substr(bracket + 5, message.find(".bmp") - bracket - 5);
      expected.frame = digits.empty() ? 0 : std::stoi(digits);
    }
    return expected;
  }
  ADD_FAILURE() << "no status for " << output;
  return {};
}

// The example and every row of the damaged-container table, as the command
// leaves them: what it prints, the status, the pictures it writes.
std::vector<testing::DamagedContainer> every_container() {
  std::vector<testing::DamagedContainer> containers = testing::damaged_containers();
  containers.push_back({"demo",
                        "none: the bundled example",
                        testing::demo_container(),
                        "demo.cvt:\n",
                        0,
                        {"demo.bmp", "demo1.bmp", "demo2.bmp", "demo3.bmp", "demo4.bmp"}});
  return containers;
}

std::string utf8(const fs::path& path) {
  const std::u8string name = path.generic_u8string();
  return {name.begin(), name.end()};
}

TEST(Library, ConvertsEveryContainerInMemoryAndToFilesAsTheCommandDoes) {
  const testing::TempFolder folder{"brelk-library"};
  for (const testing::DamagedContainer& c : every_container()) {
    SCOPED_TRACE(c.name + ": " + c.damage);
    const ExpectedStatus expected = expected_status(c.output);
    const Conversion in_memory = convert(c.container);
    EXPECT_EQ(in_memory.result.status, expected.status);
    // A bad block ID names the frame it stopped, which the line does not show.
    if (expected.status == BRELK_ID_ERROR) {
      EXPECT_EQ(in_memory.result.frame, int(c.bitmaps.size()) - 1);
    } else {
      EXPECT_EQ(in_memory.result.frame, expected.frame);
    }
    EXPECT_EQ(in_memory.result.frames, int(c.bitmaps.size()));
    ASSERT_EQ(in_memory.frames.size(), c.bitmaps.size());
    for (std::size_t i = 0; i < in_memory.frames.size(); ++i) {
      EXPECT_EQ(in_memory.frames[i].number, int(i));
      const bool partial = expected.status == BRELK_ID_ERROR && i + 1 == c.bitmaps.size();
      EXPECT_EQ(in_memory.frames[i].complete, !partial) << "frame " << i;
    }

    // The same container as a file: the command's line, status and pictures.
    for (const auto& entry : fs::directory_iterator(folder.path)) fs::remove(entry.path());
    testing::write_file((folder.path / "demo.cvt").string(), c.container);
    const std::string base = utf8(folder.path / "demo");
    char line[1024];
    const brelk_result on_disk = convert_named((base + ".cvt").c_str(), line, sizeof line);
    std::string expected_line = c.output.substr(0, c.output.size() - 1);
    for (std::size_t at = 0; (at = expected_line.find("demo", at)) != std::string::npos;) {
      expected_line.replace(at, 4, base);
      at += base.size();
    }
    EXPECT_EQ(std::string(line), expected_line);
    EXPECT_EQ(on_disk.status, in_memory.result.status);
    EXPECT_EQ(on_disk.frame, in_memory.result.frame);
    EXPECT_EQ(on_disk.frames, int(c.bitmaps.size()));
    for (std::size_t i = 0; i < c.bitmaps.size() && i < in_memory.frames.size(); ++i) {
      EXPECT_EQ(testing::read_file((folder.path / c.bitmaps[i]).string()), in_memory.frames[i].bmp)
          << c.bitmaps[i];
    }
  }
}

TEST(Library, TheCallbackStopsTheRun) {
  struct Stop {
    int at;
    int seen = 0;
  } stop{2};
  const Bytes demo = testing::demo_container();
  const brelk_result result = convert_bytes(
      demo.data(), demo.size(), nullptr,
      [](const brelk_frame* frame, void* user) {
        auto* s = static_cast<Stop*>(user);
        ++s->seen;
        return frame->number == s->at ? 1 : 0;
      },
      &stop);
  EXPECT_EQ(result.status, BRELK_STOPPED);
  EXPECT_EQ(result.frame, 2);
  EXPECT_EQ(result.frames, 3);
  EXPECT_EQ(stop.seen, 3);
}

TEST(Library, WithoutACallbackTheFramesAreCounted) {
  const Bytes demo = testing::demo_container();
  const brelk_result result = convert_bytes(demo.data(), demo.size(), nullptr, nullptr, nullptr);
  EXPECT_EQ(result.status, BRELK_OK);
  EXPECT_EQ(result.frames, 5);
  EXPECT_EQ(result.frame, -1);
}

TEST(Library, OptionsLowerTheLimitsAndNoMore) {
  const Bytes demo = testing::demo_container();
  const Conversion plain = convert(demo);
  ASSERT_EQ(plain.result.status, BRELK_OK);
  ASSERT_EQ(plain.frames.size(), 5u);
  // The example's frames and the first one past each lowered limit.
  std::int64_t largest = 0;
  std::int64_t first_two = 0;
  for (std::size_t i = 0; i < plain.frames.size(); ++i) {
    const SeenFrame& frame = plain.frames[i];
    largest = std::max<std::int64_t>(largest, std::int64_t{frame.width} * frame.height);
    if (i < 2) first_two += std::int64_t(frame.bmp.size());
  }
  struct Case {
    const char* what;
    brelk_options options;
    brelk_status status;
  };
  const Case cases[] = {
      {"zero: the defaults", {sizeof(brelk_options), 0, 0, 0}, BRELK_OK},
      {"above the defaults: the defaults",
       {sizeof(brelk_options), std::int64_t{1} << 40, std::int64_t{1} << 40, 0},
       BRELK_OK},
      {"a canvas smaller than the largest frame",
       {sizeof(brelk_options), largest - 1, 0, 0},
       BRELK_CANVAS_TOO_LARGE},
      {"room for two pictures", {sizeof(brelk_options), 0, first_two, 0}, BRELK_OUTPUT_TOO_LARGE},
      {"a negative canvas limit", {sizeof(brelk_options), -1, 0, 0}, BRELK_INVALID_ARGUMENT},
      {"a negative output budget", {sizeof(brelk_options), 0, -1, 0}, BRELK_INVALID_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Conversion lowered = convert(demo, &c.options);
    EXPECT_EQ(lowered.result.status, c.status);
    if (c.status == BRELK_OUTPUT_TOO_LARGE) {
      EXPECT_EQ(lowered.result.frame, 2);
      EXPECT_EQ(lowered.result.frames, 2);
    }
    if (c.status == BRELK_OK) {
      EXPECT_EQ(lowered.frames.size(), plain.frames.size());
    }
  }
}

TEST(Library, NullPointersAndSizesPastTheOffsetRange) {
  const brelk_result no_bytes = convert_bytes(nullptr, 10, nullptr, nullptr, nullptr);
  EXPECT_EQ(no_bytes.status, BRELK_INVALID_ARGUMENT);
  EXPECT_EQ(no_bytes.frame, -1);
  // No bytes at all: an empty container, which holds no table.
  EXPECT_EQ(convert_bytes(nullptr, 0, nullptr, nullptr, nullptr).status, BRELK_TABLE_NOT_FOUND);
  EXPECT_EQ(convert_named(nullptr, nullptr, 0).status, BRELK_INVALID_ARGUMENT);
  EXPECT_EQ(convert_named("demo", nullptr, 16).status, BRELK_INVALID_ARGUMENT);
  // The size alone refuses a container past 2 GiB - 1 byte, before a byte is read.
  const std::uint8_t byte = 0;
  const brelk_result too_large =
      convert_bytes(&byte, std::size_t{0x80000000u}, nullptr, nullptr, nullptr);
  EXPECT_EQ(too_large.status, BRELK_FILE_TOO_LARGE);
  EXPECT_EQ(too_large.frame, -1);
}

// Records as a program built against a later header makes them: larger,
// with fields this library does not know. Zero there is taken, and the
// known fields alone are read or written; anything else is refused whole.
TEST(Library, RecordsThatGrow) {
  struct LaterOptions {
    brelk_options known;
    std::uint64_t later;
  };
  struct LaterResult {
    brelk_result known;
    std::uint64_t later;
  };
  const Bytes demo = testing::demo_container();
  const testing::TempFolder folder{"brelk-records"};
  const std::string missing = utf8(folder.path / "missing");
  struct Case {
    const char* what;
    std::size_t options_size;
    std::uint64_t options_later;
    std::size_t result_size;
    std::uint64_t result_later;
    bool taken;
  };
  const Case cases[] = {
      {"this header's records", sizeof(brelk_options), 0, sizeof(brelk_result), 0, true},
      {"later records, their new fields zero", sizeof(LaterOptions), 0, sizeof(LaterResult), 0,
       true},
      {"a later option set", sizeof(LaterOptions), 1, sizeof(brelk_result), 0, false},
      {"a later result field set", sizeof(brelk_options), 0, sizeof(LaterResult), 7, false},
      {"options smaller than 2.0's", offsetof(brelk_options, flags) - 1, 0, sizeof(brelk_result), 0,
       false},

      {"a result smaller than this header's", sizeof(brelk_options), 0, sizeof(brelk_result) - 4, 0,
       false},
      {"options past a page", 4097, 0, sizeof(brelk_result), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A page of zeros behind each record, as a caller's larger record would have.
    std::vector<std::uint8_t> options_bytes(8192, 0);
    std::vector<std::uint8_t> result_bytes(8192, 0);
    LaterOptions options{BRELK_OPTIONS_INIT, c.options_later};
    options.known.size = c.options_size;
    LaterResult result{BRELK_RESULT_INIT, c.result_later};
    result.known.size = c.result_size;
    std::memcpy(options_bytes.data(), &options, sizeof options);
    std::memcpy(result_bytes.data(), &result, sizeof result);
    auto* options_record = reinterpret_cast<brelk_options*>(options_bytes.data());
    auto* result_record = reinterpret_cast<brelk_result*>(result_bytes.data());
    const bool result_refused = !c.taken && c.options_size == sizeof(brelk_options);

    int frames_seen = 0;
    const brelk_status in_memory = brelk_convert(
        demo.data(), demo.size(), options_record,
        [](const brelk_frame* frame, void* user) {
          EXPECT_EQ(frame->size, sizeof(brelk_frame));
          ++*static_cast<int*>(user);
          return 0;
        },
        &frames_seen, result_record);
    EXPECT_EQ(in_memory, c.taken ? BRELK_OK : BRELK_INVALID_ARGUMENT);
    EXPECT_EQ(frames_seen, c.taken ? 5 : 0);
    // Past what the caller's size holds, nothing is written.
    EXPECT_EQ(std::memcmp(result_bytes.data() + sizeof(brelk_result),
                          reinterpret_cast<const std::uint8_t*>(&result) + sizeof(brelk_result),
                          sizeof result - sizeof(brelk_result)),
              0);
    if (result_refused) {
      EXPECT_EQ(std::memcmp(result_bytes.data(), &result, sizeof result), 0) << "written to";
    } else {
      EXPECT_EQ(result_record->status, in_memory);
      EXPECT_EQ(result_record->frames, c.taken ? 5 : 0);
    }

    std::memcpy(result_bytes.data(), &result, sizeof result);
    const brelk_status on_disk =
        brelk_convert_file(missing.c_str(), options_record, nullptr, 0, result_record);
    EXPECT_EQ(on_disk, c.taken ? BRELK_FILE_OPEN_ERROR : BRELK_INVALID_ARGUMENT);
    if (!result_refused) {
      EXPECT_EQ(result_record->status, on_disk);
    }
  }
}

// A caller built against 2.0's header hands a brelk_options that ends before
// `flags`: taken, without a flag. A flag this library does not know is
// refused; BRELK_SYNC_PICTURES converts the same pictures, synced.
TEST(Library, OptionsOf2Point0AndTheFlags) {
  const Bytes demo = testing::demo_container();
  const testing::TempFolder folder{"brelk-flags"};
  testing::write_file(utf8(folder.path / "demo.cvt"), demo);
  const std::string name = utf8(folder.path / "demo");
  struct Case {
    const char* what;
    std::size_t size;
    std::uint32_t flags;
    brelk_status status;
  };
  const Case cases[] = {
      {"2.0's record", offsetof(brelk_options, flags), 0, BRELK_OK},
      {"2.1's record, no flag", sizeof(brelk_options), 0, BRELK_OK},
      {"2.1's record, syncing", sizeof(brelk_options), BRELK_SYNC_PICTURES, BRELK_OK},
      {"a flag this library does not know", sizeof(brelk_options), 0x80000000u,
       BRELK_INVALID_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 2.0's record is followed by whatever the caller has there: not zeros.
    std::vector<std::uint8_t> bytes(sizeof(brelk_options) + 8, 0xAB);
    brelk_options options = BRELK_OPTIONS_INIT;
    options.size = c.size;
    options.flags = c.flags;
    std::memcpy(bytes.data(), &options, c.size == sizeof(brelk_options) ? sizeof options : c.size);
    const auto* record = reinterpret_cast<const brelk_options*>(bytes.data());
    EXPECT_EQ(brelk_convert(demo.data(), demo.size(), record, nullptr, nullptr, nullptr), c.status);
    fs::remove(folder.path / "demo.bmp");
    EXPECT_EQ(brelk_convert_file(name.c_str(), record, nullptr, 0, nullptr), c.status);
    EXPECT_EQ(fs::exists(folder.path / "demo.bmp"), c.status == BRELK_OK);
  }
}

// A callback must not throw; one that does stops the run at its frame, as a
// non-zero return does, rather than passing for running out of memory.
TEST(Library, ACallbackThatThrowsStopsTheRun) {
  const Bytes demo = testing::demo_container();
  const brelk_result result = convert_bytes(
      demo.data(), demo.size(), nullptr,
      [](const brelk_frame* frame, void*) -> int {
        if (frame->number == 1) throw std::runtime_error("the caller's own failure");
        return 0;
      },
      nullptr);
  EXPECT_EQ(result.status, BRELK_STOPPED);
  EXPECT_EQ(result.frame, 1);
  EXPECT_EQ(result.frames, 2);
}

TEST(Library, TheLineIsCutToItsBufferAndAlwaysTerminated) {
  const testing::TempFolder folder{"brelk-library"};
  const std::string name = utf8(folder.path / "missing");
  const std::string whole = "file open error![" + name + ".cvt]";
  for (const std::size_t size : {std::size_t{1}, std::size_t{5}, whole.size(), whole.size() + 1}) {
    std::vector<char> line(size + 1, 'x');
    const brelk_result result = convert_named(name.c_str(), line.data(), size);
    EXPECT_EQ(result.status, BRELK_FILE_OPEN_ERROR);
    EXPECT_EQ(std::string(line.data()), whole.substr(0, size - 1)) << "buffer of " << size;
    EXPECT_EQ(line[size], 'x') << "written past a buffer of " << size;
  }
  // No buffer: the run happens all the same.
  EXPECT_EQ(convert_named(name.c_str(), nullptr, 0).status, BRELK_FILE_OPEN_ERROR);
}

// Memory that runs out at any one allocation of a run, and at every one after
// it, is BRELK_OUT_OF_MEMORY and nothing escapes the interface: in memory,
// and into files, where the line says so (without the container's name when
// even that cannot be made), the pictures already stored stay whole and no
// temporary file is left.
TEST(Library, MemoryRunningOutAtAnyAllocationIsOutOfMemory) {
  const Bytes container = testing::demo_container();
  const auto in_memory = [&container](std::size_t succeeding) {
    const testing::FailingAllocations failing{succeeding};
    brelk_result result = BRELK_RESULT_INIT;
    const brelk_status status = brelk_convert(
        container.data(), container.size(), nullptr, [](const brelk_frame*, void*) { return 0; },
        nullptr, &result);
    EXPECT_EQ(status, result.status);
    return std::pair{result, failing.asked()};
  };
  const std::size_t run_allocations = in_memory(SIZE_MAX).second;
  ASSERT_GT(run_allocations, 2u);
  for (std::size_t n = 0; n < run_allocations; ++n) {
    const brelk_result result = in_memory(n).first;
    EXPECT_EQ(result.status, BRELK_OUT_OF_MEMORY) << "allocation " << n;
  }

  const testing::TempFolder folder{"brelk-memory"};
  const std::string base = utf8(folder.path / "demo");
  const auto into_files = [&](std::size_t succeeding) {
    for (const auto& entry : fs::directory_iterator(folder.path)) fs::remove(entry.path());
    testing::write_file(base + ".cvt", container);
    char line[1024] = "x";
    brelk_result result = BRELK_RESULT_INIT;
    std::size_t asked = 0;
    {
      const testing::FailingAllocations failing{succeeding};
      brelk_convert_file(base.c_str(), nullptr, line, sizeof line, &result);
      asked = failing.asked();
    }
    return std::tuple{result, std::string(line), asked};
  };
  const auto [whole_run, whole_line, file_allocations] = into_files(SIZE_MAX);
  ASSERT_EQ(whole_run.status, BRELK_OK) << whole_line;
  std::vector<Bytes> pictures;
  for (const char* name : {"demo.bmp", "demo1.bmp", "demo2.bmp", "demo3.bmp", "demo4.bmp"}) {
    pictures.push_back(testing::read_file((folder.path / name).string()));
  }
  for (std::size_t n = 0; n < file_allocations; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    const auto [result, line, asked] = into_files(n);
    EXPECT_EQ(result.status, BRELK_OUT_OF_MEMORY);
    EXPECT_TRUE(line == base + ".cvt:out of memory." || line == "out of memory.") << line;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.path)) {
      left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left.size(), std::size_t(result.frames) + 1) << "a picture too many, or too few";
    for (int frame = 0; frame < result.frames; ++frame) {
      const std::string name = frame == 0 ? "demo.bmp" : "demo" + std::to_string(frame) + ".bmp";
      EXPECT_EQ(testing::read_file((folder.path / name).string()), pictures[std::size_t(frame)])
          << name;
    }
  }
}

TEST(Library, StatusTextsAndVersion) {
  const std::pair<brelk_status, const char*> texts[] = {
      {BRELK_OK, ""},
      {BRELK_TABLE_NOT_FOUND, "table not found!"},
      {BRELK_ID_ERROR, "ID error!"},
      {BRELK_CANVAS_TOO_LARGE, "canvas too large!"},
      {BRELK_DRAWING_TOO_LARGE, "drawing too large!"},
      {BRELK_OUTPUT_TOO_LARGE, "output too large!"},
      {BRELK_FILE_TOO_LARGE, "file too large!"},
      {BRELK_OUT_OF_MEMORY, "out of memory."},
      {BRELK_FILE_OPEN_ERROR, "file open error!"},
      {BRELK_FILE_CREATE_ERROR, "file create error!"},
      {BRELK_FILE_WRITE_ERROR, "file write error!"},
      {BRELK_STOPPED, "stopped"},
      {BRELK_INVALID_ARGUMENT, "invalid argument"},
  };
  for (const auto& [status, text] : texts) EXPECT_STREQ(brelk_status_message(status), text);
  // The enumeration's range holds the value after its last one (4 bits).
  EXPECT_STREQ(brelk_status_message(static_cast<brelk_status>(BRELK_INVALID_ARGUMENT + 1)),
               "unknown status");
  const std::string version = std::to_string(BRELK_VERSION_MAJOR) + "." +
                              std::to_string(BRELK_VERSION_MINOR) + "." +
                              std::to_string(BRELK_VERSION_PATCH);
  EXPECT_EQ(std::string(brelk_version()), version);
}

// Eight threads, each converting its own container over and over, in memory
// and to files in a folder of its own, give what one thread alone gives.
TEST(LibraryThreads, EightThreadsGiveTheBytesOfOne) {
  std::vector<Bytes> containers = {testing::demo_container(), testing::small_frames_container()};
  for (const testing::DamagedContainer& c : testing::damaged_containers()) {
    if (containers.size() == 8) break;
    containers.push_back(c.container);
  }
  ASSERT_EQ(containers.size(), 8u);
  std::vector<Conversion> alone;
  for (const Bytes& container : containers) alone.push_back(convert(container));

  const testing::TempFolder folder{"brelk-threads"};
  std::vector<int> mismatches(containers.size(), 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < containers.size(); ++t) {
    threads.emplace_back([&, t] {
      const fs::path own = folder.path / std::to_string(t);
      fs::create_directory(own);
      testing::write_file((own / "demo.cvt").string(), containers[t]);
      for (int round = 0; round < 4; ++round) {
        const Conversion again = convert(containers[t]);
        if (again.frames.size() != alone[t].frames.size()) ++mismatches[t];
        for (std::size_t i = 0; i < again.frames.size() && i < alone[t].frames.size(); ++i) {
          if (again.frames[i].bmp != alone[t].frames[i].bmp) ++mismatches[t];
        }
        const brelk_result on_disk = convert_named(utf8(own / "demo").c_str(), nullptr, 0);
        if (on_disk.status != alone[t].result.status) ++mismatches[t];
        for (std::size_t i = 0; i < alone[t].frames.size(); ++i) {
          const std::string name = i == 0 ? "demo.bmp" : "demo" + std::to_string(i) + ".bmp";
          if (testing::read_file((own / name).string()) != alone[t].frames[i].bmp) ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t t = 0; t < containers.size(); ++t) {
    EXPECT_EQ(mismatches[t], 0) << "container " << t;
  }
}

}  // namespace
}  // namespace brelk

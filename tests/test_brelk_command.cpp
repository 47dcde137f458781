// Runs the built brelk command in temporary folders and checks what a user
// sees: standard output, exit status, the files created and their bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "support/container_builder.hpp"
#include "support/damaged_containers.hpp"
#include "support/sample_containers.hpp"
#include "support/test_helpers.hpp"

extern char** environ;

namespace brelk {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ContainerPlan;
using testing::FrameEntry;
using testing::Page;

struct Result {
  std::string output;
  int status = -1;
};

class BrelkCommand : public ::testing::Test {
 protected:
  // Runs brelk (or `program`) with `arguments` inside the temporary folder.
  Result run(const std::vector<std::string>& arguments,
             const std::string& program = BRELK_COMMAND) const {
    const fs::path out_name = folder_ / ".stdout";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const fs::path here = fs::current_path();
    fs::current_path(folder_);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    fs::current_path(here);
    posix_spawn_file_actions_destroy(&actions);
    Result result;
    if (spawned != 0) return result;
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    const Bytes output = testing::read_file(out_name.string());
    result.output.assign(output.begin(), output.end());
    fs::remove(out_name);
    return result;
  }

  void put(const std::string& name, const Bytes& bytes) const {
    fs::create_directories((folder_ / name).parent_path());
    testing::write_file((folder_ / name).string(), bytes);
  }
  Bytes get(const std::string& name) const { return testing::read_file((folder_ / name).string()); }

  // Every file in the folder and below, by its path from the folder.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
      if (!entry.is_directory()) names.insert(fs::relative(entry.path(), folder_).string());
    }
    return names;
  }

  const testing::TempFolder temp_{"brelk-run"};
  const fs::path folder_ = temp_.path;
};

using testing::dword_at;
using testing::three_frames_plan;

TEST_F(BrelkCommand, WithoutAnArgumentPrintsTheUsageLine) {
  const Result result = run({});
  EXPECT_EQ(result.output, "brelk [file].cvt\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(files().empty());
}

TEST_F(BrelkCommand, AMissingContainerIsAnOpenErrorOnItsOwnLine) {
  const Result result = run({"nothing.xyz"});
  EXPECT_EQ(result.output, "file open error![nothing.cvt]\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(files().empty());
}

TEST_F(BrelkCommand, WritesOneBitmapPerFrameBesideTheContainer) {
  put("demo.cvt", testing::build(three_frames_plan()));
  for (const char* argument : {"demo", "demo.xyz", "demo.cvt"}) {
    const Result result = run({argument});
    EXPECT_EQ(result.output, "demo.cvt:\n") << argument;
    EXPECT_EQ(result.status, 0) << argument;
    EXPECT_EQ(files(), (std::set<std::string>{"demo.cvt", "demo.bmp", "demo1.bmp", "demo2.bmp"}));
  }
  EXPECT_EQ(get("demo.bmp").size(), 1078u + 64 * 32);
  EXPECT_EQ(get("demo1.bmp").size(), 1078u + 128 * 128);
  EXPECT_EQ(get("demo2.bmp").size(), 1078u + 16 * 15);

  put("old.dir/x.y.cvt", testing::build(three_frames_plan()));
  EXPECT_EQ(run({"old.dir/x.y.cvt"}).output, "file open error![old.dir/x.cvt]\n");
  fs::create_directory(folder_ / "sub");
  const Result parent =
      run({"-c", std::string("cd sub && exec ") + BRELK_COMMAND + " ../demo.cvt"}, "/bin/sh");
  EXPECT_EQ(parent.output, "../demo.cvt:\n");
  EXPECT_TRUE(fs::is_empty(folder_ / "sub"));  // the pictures go beside the container
  fs::rename(folder_ / "old.dir/x.y.cvt", folder_ / "old.dir/x.cvt");
  const Result moved = run({"old.dir/x.y.cvt"});
  EXPECT_EQ(moved.output, "old.dir/x.cvt:\n");
  EXPECT_TRUE(fs::exists(folder_ / "old.dir/x2.bmp"));
}

// Only the first argument names a container; the others change nothing.
TEST_F(BrelkCommand, ArgumentsAfterTheFirstAreIgnored) {
  put("demo.cvt", testing::build(three_frames_plan()));
  put("other.cvt", testing::demo_container());
  const std::set<std::string> containers = {"demo.cvt", "other.cvt"};
  std::set<std::string> converted = containers;
  converted.insert({"demo.bmp", "demo1.bmp", "demo2.bmp"});
  struct Case {
    std::vector<std::string> arguments;
    std::string output;
    int status;
    std::set<std::string> files;
  };
  const Case cases[] = {
      {{"demo", "other"}, "demo.cvt:\n", 0, converted},
      {{"demo", "missing", "other.cvt"}, "demo.cvt:\n", 0, converted},
      {{"demo", ""}, "demo.cvt:\n", 0, converted},
      {{"missing", "demo"}, "file open error![missing.cvt]\n", 1, containers},
      {{"", "demo"}, "file open error![.cvt]\n", 1, containers},
  };
  for (const Case& c : cases) {
    for (const std::string& name : files()) {
      if (!containers.contains(name)) fs::remove(folder_ / name);
    }
    const Result result = run(c.arguments);
    EXPECT_EQ(result.output, c.output) << c.arguments[0] << " " << c.arguments[1];
    EXPECT_EQ(result.status, c.status) << c.arguments[0] << " " << c.arguments[1];
    EXPECT_EQ(files(), c.files) << c.arguments[0] << " " << c.arguments[1];
  }
}

// A container that is not a regular file (a pipe, as `brelk <(...)` would
// name) is read to its end like a file. The container is past 1 MiB, so it
// comes through the pipe in several reads.
TEST_F(BrelkCommand, AContainerFromAPipeConvertsLikeTheFile) {
  ContainerPlan plan = three_frames_plan();
  plan.blocks.insert(plan.blocks.begin(), Bytes(3 << 20, 0x5A));  // filler before the page
  for (testing::EntryPlan& entry : plan.entries) {
    for (testing::PiecePlan& piece : std::get<FrameEntry>(entry).pieces) {
      piece.page_block = 1;
      piece.palette_block = 2;
    }
  }
  const Bytes container = testing::build(plan);
  put("demo.cvt", container);
  const Result from_file = run({"demo"});
  ASSERT_EQ(from_file.output, "demo.cvt:\n");
  const std::vector<std::string> bitmaps = {"demo.bmp", "demo1.bmp", "demo2.bmp"};
  std::vector<Bytes> expected;
  for (const std::string& name : bitmaps) expected.push_back(get(name));
  for (const std::string& name : files()) fs::remove(folder_ / name);

  ::signal(SIGPIPE, SIG_IGN);  // a reader that stops early fails the feeder, not the test
  const fs::path pipe = folder_ / "demo.cvt";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::thread feeder([&] {
    const int fd = ::open(pipe.c_str(), O_WRONLY);
    if (fd < 0) return;
    std::size_t written = 0;
    while (written < container.size()) {
      const ssize_t put_now = ::write(fd, container.data() + written, container.size() - written);
      if (put_now <= 0) break;
      written += static_cast<std::size_t>(put_now);
    }
    ::close(fd);
  });
  const Result from_pipe = run({"demo"});
  // Should brelk not have opened the pipe or read it to its end, a reader
  // that comes and goes ends the feeder.
  const int unblock = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  if (unblock >= 0) ::close(unblock);
  feeder.join();
  EXPECT_EQ(from_pipe.output, from_file.output);
  EXPECT_EQ(from_pipe.status, from_file.status);
  for (std::size_t i = 0; i < bitmaps.size(); ++i) {
    ASSERT_TRUE(fs::exists(folder_ / bitmaps[i])) << bitmaps[i];
    EXPECT_EQ(get(bitmaps[i]), expected[i]) << bitmaps[i];
  }
}

TEST_F(BrelkCommand, ASecondRunReplacesTheBitmapsWithTheSameBytes) {
  put("demo.cvt", testing::demo_container());
  ASSERT_EQ(run({"demo"}).status, 0);
  const Bytes first = get("demo3.bmp");
  put("demo3.bmp", Bytes(10, 1));
  ASSERT_EQ(run({"demo"}).status, 0);
  EXPECT_EQ(get("demo3.bmp"), first);
}

TEST_F(BrelkCommand, StopsAfterOneHundredFrames) {
  ContainerPlan plan = three_frames_plan();
  plan.entries.clear();
  for (int i = 0; i < 120; ++i)
    plan.entries.push_back(FrameEntry{{testing::piece_plan(0, 0, 4, 1, 0)}});
  put("demo.cvt", testing::build(plan));
  const Result result = run({"demo"});
  EXPECT_EQ(result.output, "demo.cvt:\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(files().size(), 1u + 100u);
  EXPECT_TRUE(fs::exists(folder_ / "demo99.bmp"));
  EXPECT_FALSE(fs::exists(folder_ / "demo0.bmp"));
  EXPECT_FALSE(fs::exists(folder_ / "demo100.bmp"));
}

// Each kind of damage, with exactly what the run prints and leaves behind
// (the table is in tests/support/damaged_containers.cpp).
TEST_F(BrelkCommand, DamagedContainers) {
  for (const testing::DamagedContainer& c : testing::damaged_containers()) {
    for (const std::string& name : files()) fs::remove(folder_ / name);
    put("demo.cvt", c.container);
    const Result result = run({"demo"});
    EXPECT_EQ(result.output, c.output) << c.name << ": " << c.damage;
    EXPECT_EQ(result.status, c.status) << c.name << ": " << c.damage;
    std::set<std::string> expected = {"demo.cvt"};
    expected.insert(c.bitmaps.begin(), c.bitmaps.end());
    EXPECT_EQ(files(), expected) << c.name << ": " << c.damage;
    for (const std::string& name : files()) {
      if (name == "demo.cvt") continue;
      const Bytes bitmap = get(name);
      ASSERT_GE(bitmap.size(), 1078u) << c.name << " " << name;
      EXPECT_EQ(dword_at(bitmap, 2), bitmap.size()) << c.name << " " << name;
      EXPECT_EQ(bitmap.size(), 1078u + std::size_t{dword_at(bitmap, 18)} * dword_at(bitmap, 22))
          << c.name << " " << name;
    }
  }
}

TEST_F(BrelkCommand, AFailedFrameKeepsItsHeadersCanvasAndEarlierPieces) {
  ContainerPlan plan = three_frames_plan();
  Page sevens{};
  sevens.fill(7);
  plan.blocks.push_back(testing::raw_page_block(sevens));     // block 2
  plan.blocks.push_back(testing::raw_page_block(sevens, 4));  // block 3: bad ID
  std::get<FrameEntry>(plan.entries[2]).pieces = {testing::piece_plan(0, 0, 4, 2, 2),
                                                  testing::piece_plan(0, 0, 4, 4, 3),
                                                  testing::piece_plan(0, 0, 8, 4, 2)};
  put("demo.cvt", testing::build(plan));
  const Result result = run({"demo"});
  EXPECT_EQ(result.output, "demo.cvt:ID error!\n");
  EXPECT_EQ(result.status, 1);
  const Bytes third = get("demo2.bmp");
  ASSERT_EQ(third.size(), 1078u + 8 * 4);
  // Rows are stored bottom first: the two top rows hold the first piece.
  const Bytes pixels(third.begin() + 1078, third.end());
  Bytes expected(32, 0);
  for (std::size_t row = 2; row < 4; ++row) {
    for (std::size_t x = 0; x < 4; ++x) expected[row * 8 + x] = 7;
  }
  EXPECT_EQ(pixels, expected);
  EXPECT_EQ(get("demo.bmp").size(), 1078u + 64 * 32);
}

TEST_F(BrelkCommand, OutputFilesThatCannotBeWrittenOrCreatedStopTheRun) {
  put("demo.cvt", testing::build(three_frames_plan()));
  fs::create_symlink("/dev/full", folder_ / "demo1.bmp");
  Result result = run({"demo"});
  EXPECT_EQ(result.output, "demo.cvt:file write error![demo1.bmp]\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(get("demo.bmp").size(), 1078u + 64 * 32);
  EXPECT_FALSE(fs::exists(folder_ / "demo2.bmp"));

  fs::remove(folder_ / "demo1.bmp");
  fs::create_directory(folder_ / "demo1.bmp");
  result = run({"demo"});
  EXPECT_EQ(result.output, "demo.cvt:file create error![demo1.bmp]\n");
  EXPECT_EQ(result.status, 1);

  fs::remove(folder_ / "demo1.bmp");
  fs::create_symlink(folder_ / "missing" / "demo1.bmp", folder_ / "demo1.bmp");
  result = run({"demo"});
  EXPECT_EQ(result.output, "demo.cvt:file create error![demo1.bmp]\n");
  EXPECT_EQ(result.status, 1);
}

TEST_F(BrelkCommand, RefusesAContainerPastTheOffsetRange) {
  put("big.cvt", {});
  fs::resize_file(folder_ / "big.cvt", std::uintmax_t{1} << 31);  // sparse
  const Result result = run({"big"});
  EXPECT_EQ(result.output, "file too large![big.cvt]\n");
  EXPECT_EQ(result.status, 1);
}

#if defined(__SANITIZE_ADDRESS__)
#define BRELK_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRELK_UNDER_ASAN 1
#endif
#endif

TEST_F(BrelkCommand, RunningOutOfMemoryIsReported) {
#ifdef BRELK_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
  ContainerPlan plan = three_frames_plan();
  // A 16000 x 16000 canvas (244 MiB) in a process limited to 160 MiB.
  std::get<FrameEntry>(plan.entries[1]).pieces[0].width = 16000;
  std::get<FrameEntry>(plan.entries[1]).pieces[0].height = 16000;
  put("demo.cvt", testing::build(plan));
  const Result result =
      run({"-c", std::string("ulimit -v 163840 && exec ") + BRELK_COMMAND + " demo"}, "/bin/sh");
  EXPECT_EQ(result.output, "demo.cvt:out of memory.\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(files(), (std::set<std::string>{"demo.cvt", "demo.bmp"}));
}

TEST_F(BrelkCommand, TheBundledExampleConverts) {
  put("demo.cvt", testing::read_file(BRELK_EXAMPLE));
  const Result result = run({"demo.cvt"});
  EXPECT_EQ(result.output, "demo.cvt:\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(files(), (std::set<std::string>{"demo.cvt", "demo.bmp", "demo1.bmp", "demo2.bmp",
                                            "demo3.bmp", "demo4.bmp"}));
}

}  // namespace
}  // namespace brelk

// Runs the built brelk command in temporary folders and checks what a user
// sees: standard output, exit status, the files created and their bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "support/container_builder.hpp"
#include "support/sample_containers.hpp"

extern char** environ;

namespace brelk {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ContainerPlan;
using testing::FrameEntry;
using testing::Page;
using testing::PiecePlan;

struct Result {
  std::string output;
  int status = -1;
};

class BrelkCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "brelk-run-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(folder_); }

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

  fs::path folder_;
};

// Three frames from a packed page (block 0) with palettes in block 1.
ContainerPlan three_frames() {
  ContainerPlan plan;
  const testing::Colours palettes[] = {testing::gradient_palette(1)};
  plan.blocks = {testing::packed_page_block(testing::pack_page(testing::pattern_page(5))),
                 testing::palette_block(palettes)};
  plan.entries = {
      FrameEntry{{testing::piece_plan(0, 0, 64, 32, 0)}},
      FrameEntry{{testing::piece_plan(-3, 0, 128, 128, 0)}},
      FrameEntry{{testing::piece_plan(0, 0, 10, 10, 0), testing::piece_plan(5, 5, 10, 10, 0)}}};
  return plan;
}

std::uint32_t dword_at(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                    bytes[at + 3] << 24);
}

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
  put("demo.cvt", testing::build(three_frames()));
  for (const char* argument : {"demo", "demo.xyz", "demo.cvt"}) {
    const Result result = run({argument});
    EXPECT_EQ(result.output, "demo.cvt:\n") << argument;
    EXPECT_EQ(result.status, 0) << argument;
    EXPECT_EQ(files(), (std::set<std::string>{"demo.cvt", "demo.bmp", "demo1.bmp", "demo2.bmp"}));
  }
  EXPECT_EQ(get("demo.bmp").size(), 1078u + 64 * 32);
  EXPECT_EQ(get("demo1.bmp").size(), 1078u + 128 * 128);
  EXPECT_EQ(get("demo2.bmp").size(), 1078u + 16 * 15);

  put("old.dir/x.y.cvt", testing::build(three_frames()));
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

TEST_F(BrelkCommand, ASecondRunReplacesTheBitmapsWithTheSameBytes) {
  put("demo.cvt", testing::demo_container());
  ASSERT_EQ(run({"demo"}).status, 0);
  const Bytes first = get("demo3.bmp");
  put("demo3.bmp", Bytes(10, 1));
  ASSERT_EQ(run({"demo"}).status, 0);
  EXPECT_EQ(get("demo3.bmp"), first);
}

TEST_F(BrelkCommand, StopsAfterOneHundredFrames) {
  ContainerPlan plan = three_frames();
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

// Each kind of damage, with exactly what the run prints and leaves behind.
TEST_F(BrelkCommand, DamagedContainers) {
  const ContainerPlan valid = three_frames();
  const testing::BuiltContainer built = testing::build_container(valid);
  auto cut = [&](std::size_t length) {
    return Bytes(built.bytes.begin(), built.bytes.begin() + static_cast<std::ptrdiff_t>(length));
  };
  auto changed = [&](auto change) {
    ContainerPlan plan = valid;
    change(plan);
    return testing::build(plan);
  };
  auto frame = [](ContainerPlan& plan, std::size_t i) -> FrameEntry& {
    return std::get<FrameEntry>(plan.entries[i]);
  };
  const std::size_t entries = built.entry_list_offset;
  const std::size_t page = built.block_offsets[0];
  const std::set<std::string> all = {"demo.cvt", "demo.bmp", "demo1.bmp", "demo2.bmp"};
  const std::set<std::string> two = {"demo.cvt", "demo.bmp", "demo1.bmp"};
  const std::set<std::string> none = {"demo.cvt"};

  struct Case {
    const char* what;
    Bytes container;
    std::string output;
    int status;
    std::set<std::string> files;
  };
  ContainerPlan raw = valid;
  raw.blocks.push_back(testing::raw_page_block(testing::noise_page(3)));
  frame(raw, 1).pieces[0].page_block = 2;
  const testing::BuiltContainer raw_built = testing::build_container(raw);
  const Bytes cut_raw_page(
      raw_built.bytes.begin(),
      raw_built.bytes.begin() + static_cast<std::ptrdiff_t>(raw_built.block_offsets[2] + 5000));
  testing::StreamWriter past_page;
  testing::put_literal(past_page, 3);
  for (int i = 0; i < 600; ++i) testing::put_long_copy(past_page, 1, 34);
  testing::put_end(past_page);
  const std::vector<Case> cases = {
      {"no table", Bytes(500, 0x80), "demo.cvt:table not found!\n", 1, none},
      {"empty file", Bytes{}, "demo.cvt:table not found!\n", 1, none},
      {"first count 0", changed([&](ContainerPlan& s) { frame(s, 0).count = 0; }), "demo.cvt:\n", 0,
       none},
      {"cut inside the table", cut(40), "demo.cvt:\n", 0, none},
      {"cut inside an entry head", cut(entries + 5), "demo.cvt:\n", 0, none},
      {"cut inside piece records", cut(entries + 12 + 10), "demo.cvt:\n", 0, none},
      {"cut inside a raw page", cut_raw_page, "demo.cvt:\n", 0, all},
      {"cut inside the packed stream", cut(page + 40), "demo.cvt:\n", 0, all},
      {"page offset at the end of the file",
       cut(page),
       "demo.cvt:ID error!\n",
       1,
       {"demo.cvt", "demo.bmp"}},
      {"stream without an end marker", changed([](ContainerPlan& s) {
         s.blocks[0] = testing::packed_page_block(Bytes{0, 1, 2, 3});
       }),
       "demo.cvt:\n", 0, all},
      {"stream that writes past the page", changed([&](ContainerPlan& s) {
         s.blocks[0] = testing::packed_page_block(past_page.bytes);
       }),
       "demo.cvt:\n", 0, all},
      {"back-reference before the start", changed([](ContainerPlan& s) {
         s.blocks[0] = testing::packed_page_block(Bytes{0x03, 0x7F, 0xFF, 0xFF});
       }),
       "demo.cvt:\n", 0, all},
      {"address below the load base",
       changed([&](ContainerPlan& s) { frame(s, 1).pieces[0].page_address = 0x100; }),
       "demo.cvt:ID error!\n", 1, two},
      {"address count 0",
       changed([](ContainerPlan& s) { s.address_count = 0; }),
       "demo.cvt:ID error!\n",
       1,
       {"demo.cvt", "demo.bmp"}},
      {"address count negative",
       changed([](ContainerPlan& s) { s.address_count = -1; }),
       "demo.cvt:ID error!\n",
       1,
       {"demo.cvt", "demo.bmp"}},
      {"bad block ID",
       changed([](ContainerPlan& s) { s.blocks[0][1] = 1; }),
       "demo.cvt:ID error!\n",
       1,
       {"demo.cvt", "demo.bmp"}},
      {"coordinates that overflow", changed([&](ContainerPlan& s) {
         frame(s, 2).pieces[0].x = -32768;
         frame(s, 2).pieces[1].x = 32767;
       }),
       "demo.cvt:canvas too large![demo2.bmp]\n", 1, two},
      {"huge piece count", changed([&](ContainerPlan& s) { frame(s, 2).count = 32767; }),
       "demo.cvt:\n", 0, two},
      {"huge canvas",
       changed([&](ContainerPlan& s) {
         frame(s, 1).pieces[0].width = 20000;
         frame(s, 1).pieces[0].height = 20000;
       }),
       "demo.cvt:canvas too large![demo1.bmp]\n",
       1,
       {"demo.cvt", "demo.bmp"}},
  };
  for (const Case& c : cases) {
    for (const std::string& name : files()) fs::remove(folder_ / name);
    put("demo.cvt", c.container);
    const Result result = run({"demo"});
    EXPECT_EQ(result.output, c.output) << c.what;
    EXPECT_EQ(result.status, c.status) << c.what;
    EXPECT_EQ(files(), c.files) << c.what;
    for (const std::string& name : files()) {
      if (name == "demo.cvt") continue;
      const Bytes bitmap = get(name);
      ASSERT_GE(bitmap.size(), 1078u) << c.what << " " << name;
      EXPECT_EQ(dword_at(bitmap, 2), bitmap.size()) << c.what << " " << name;
      EXPECT_EQ(bitmap.size(), 1078u + std::size_t{dword_at(bitmap, 18)} * dword_at(bitmap, 22))
          << c.what << " " << name;
    }
  }
}

TEST_F(BrelkCommand, AFailedFrameKeepsItsHeadersCanvasAndEarlierPieces) {
  ContainerPlan plan = three_frames();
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

// Write failures (a full disk, a file-size limit) and names planted as links
// or named pipes: tests/test_environment_faults.cpp.
TEST_F(BrelkCommand, OutputFilesThatCannotBeWrittenOrCreatedStopTheRun) {
  put("demo.cvt", testing::build(three_frames()));
  fs::create_directory(folder_ / "demo1.bmp");
  const Result result = run({"demo"});
  EXPECT_EQ(result.output, "demo.cvt:file create error![demo1.bmp]\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(get("demo.bmp").size(), 1078u + 64 * 32);
  EXPECT_TRUE(fs::is_directory(folder_ / "demo1.bmp"));
  EXPECT_FALSE(fs::exists(folder_ / "demo2.bmp"));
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
  ContainerPlan plan = three_frames();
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

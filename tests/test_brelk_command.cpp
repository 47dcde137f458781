// Runs the built brelk command in temporary folders and checks what a user
// sees: standard output, exit status, the files created and their bytes.
#include <gtest/gtest.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "run/conversion.hpp"
#include "support/container_builder.hpp"
#include "support/damaged_containers.hpp"
#include "support/process_runner.hpp"
#include "support/sample_containers.hpp"
#include "support/test_helpers.hpp"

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

// On a cross build brelk runs through the emulator (qemu-user) that the
// build names; a Windows build runs it directly, the tests being inside Wine.
#ifdef BRELK_EMULATOR
const std::vector<std::string> kEmulator = {BRELK_EMULATOR};
#else
const std::vector<std::string> kEmulator;
#endif

// brelk's command line for a shell: the emulator's words, then brelk's path.
std::string brelk_for_shell() {
  std::string line;
  for (const std::string& word : kEmulator) line += word + " ";
  return line + BRELK_COMMAND;
}

class BrelkCommand : public ::testing::Test {
 protected:
  // Runs brelk (or `program`) with `arguments` inside the temporary folder.
  Result run(const std::vector<std::string>& arguments,
             const std::string& program = BRELK_COMMAND) const {
    return run_in(folder_, arguments, program);
  }
  // The same, inside `where`.
  Result run_in(const fs::path& where, const std::vector<std::string>& arguments,
                const std::string& program = BRELK_COMMAND) const {
    const fs::path out_name = folder_ / ".stdout";
    std::vector<std::string> command;
    if (program == BRELK_COMMAND) command = kEmulator;
    command.push_back(program);
    command.insert(command.end(), arguments.begin(), arguments.end());
    Result result;
    result.status = testing::run_process(command, where, out_name);
    if (result.status == -1) return result;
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
      if (!entry.is_directory()) {
        // As UTF-8, which any name converts to (narrow names on Windows are
        // in the ANSI code page, which holds only some).
        const std::u8string name = fs::relative(entry.path(), folder_).generic_u8string();
        names.emplace(name.begin(), name.end());
      }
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
  const Result parent = run_in(folder_ / "sub", {"../demo.cvt"});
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
#ifdef _WIN32
  GTEST_SKIP() << "named pipes on Windows are not files in a folder; this needs mkfifo";
#else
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
#endif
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

// A 10 x 26 frame: its width and height, 0x0A and 0x1A, are a line break and
// the end-of-file mark of a text-mode file, in the container and in the
// picture's header. Both must pass through unchanged.
TEST_F(BrelkCommand, TextModeBytesPassUnchanged) {
  ContainerPlan plan = three_frames_plan();
  plan.entries = {FrameEntry{{testing::piece_plan(0, 0, 10, 26, 0)}}};
  const Bytes container = testing::build(plan);
  ASSERT_NE(std::find(container.begin(), container.end(), 0x1A), container.end());
  Bytes expected;
  convert_container(container, "demo", [&](const FrameBitmap& bitmap) {
    expected.assign(bitmap.bytes.begin(), bitmap.bytes.end());
  });
  ASSERT_EQ(expected.size(), 1078u + 12 * 26);
  put("demo.cvt", container);
  const Result result = run({"demo"});
  EXPECT_EQ(result.output, "demo.cvt:\n");
  EXPECT_EQ(result.status, 0);
  ASSERT_TRUE(fs::exists(folder_ / "demo.bmp"));
  EXPECT_EQ(get("demo.bmp"), expected);
}

#ifdef _WIN32
// Windows separates folders by '\\' as well as '/', and a drive prefix such as
// "C:" belongs to the folder part.
TEST_F(BrelkCommand, BackslashesAndDrivePrefixesSeparateTheFolderOnWindows) {
  const std::string drive = folder_.root_name().string();  // the folder's own drive, "C:"
  // The folder by its whole name in the long form, "\\?\C:\...".
  const std::string long_form = "\\\\?\\" + fs::absolute(folder_).make_preferred().string();
  struct Case {
    const char* container;  // put there, from the folder
    std::string argument;
    std::string output;
    const char* first_picture;
  };
  const std::vector<Case> cases = {
      {"art/hero.cvt", "art\\hero.cvt", "art\\hero.cvt:\n", "art/hero.bmp"},
      {"a.b/x.cvt", "a.b\\x.cvt", "a.b\\x.cvt:\n", "a.b/x.bmp"},
      {"a.cvt", "art\\..\\a.b.cvt", "art\\..\\a.cvt:\n", "a.bmp"},
      {"mixed/deep/m.cvt", "mixed/deep\\m", "mixed/deep\\m.cvt:\n", "mixed/deep/m.bmp"},
      {"demo.cvt", drive + "demo", drive + "demo.cvt:\n", "demo.bmp"},
      {"demo.cvt", drive + "demo.x.cvt", drive + "demo.cvt:\n", "demo.bmp"},
      // A \\?\ name is taken as it is, with no "." or ".." read in it.
      {"demo.cvt", long_form + "\\demo", long_form + "\\demo.cvt:\n", "demo.bmp"},
      {"art/hero.cvt", long_form + "\\art\\hero.cvt", long_form + "\\art\\hero.cvt:\n",
       "art/hero.bmp"},
  };
  for (const Case& c : cases) {
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "art");
    put(c.container, testing::build(three_frames_plan()));
    const Result result = run({c.argument});
    EXPECT_EQ(result.output, c.output) << c.argument;
    EXPECT_EQ(result.status, 0) << c.argument;
    EXPECT_TRUE(fs::exists(folder_ / c.first_picture)) << c.argument;
  }
}

// Names are Unicode on Windows: a name outside the ANSI code page is opened
// through the wide interface and printed in UTF-8.
TEST_F(BrelkCommand, ANameOutsideTheAnsiCodePageConvertsOnWindows) {
  const std::u8string name = u8"\u65e5\u672c\u03a9";  // Japanese and Greek letters
  const std::string utf8(name.begin(), name.end());
  testing::write_file((folder_ / "plain.cvt").string(), testing::build(three_frames_plan()));
  fs::rename(folder_ / "plain.cvt", folder_ / fs::path(name + u8".cvt"));
  const Result result = run({utf8});
  EXPECT_EQ(result.output, utf8 + ".cvt:\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(files(),
            (std::set<std::string>{utf8 + ".cvt", utf8 + ".bmp", utf8 + "1.bmp", utf8 + "2.bmp"}));
}

// The tests below need a console of their own: CTest runs them under a
// terminal (`script`), where Wine gives its programs one.
bool console_of_our_own() {
  const HANDLE screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                  CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (screen == INVALID_HANDLE_VALUE) return false;
  CloseHandle(screen);
  return true;
}

// A console shows the line as its characters whatever its code page (850
// here, which has Ü but no Japanese): brelk gives it UTF-16. A file gets the
// UTF-8 bytes (the test above).
TEST_F(BrelkCommand, AConsoleShowsNamesOutsideItsCodePageOnWindows) {
  if (!console_of_our_own()) GTEST_SKIP() << "no console: run under a terminal (script)";
  const std::u8string name = u8"\u65e5\u00dc";
  const std::wstring shown = L"\u65e5\u00dc";
  testing::write_file((folder_ / "plain.cvt").string(), testing::build(three_frames_plan()));
  fs::rename(folder_ / "plain.cvt", folder_ / fs::path(name + u8".cvt"));
  struct Case {
    std::u8string argument;
    std::wstring line;  // as the console shows it
    int status;
  };
  const std::vector<Case> cases = {
      {name, shown + L".cvt:", 0},
      {name + u8"x", L"file open error![" + shown + L"x.cvt]", 1},
  };
  const UINT code_page = GetConsoleOutputCP();
  ASSERT_TRUE(SetConsoleOutputCP(850));
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  for (const Case& c : cases) {
    const HANDLE screen =
        CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherited, CONSOLE_TEXTMODE_BUFFER, nullptr);
    ASSERT_NE(screen, INVALID_HANDLE_VALUE);
    void* const process = testing::start_process(
        {BRELK_COMMAND, std::string(c.argument.begin(), c.argument.end())}, folder_, screen);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(testing::wait_process(process), c.status);
    // The first row, and the second: the line feed moved the cursor there.
    std::wstring row(c.line.size() + 1, L'\0');
    DWORD read = 0;
    ASSERT_TRUE(ReadConsoleOutputCharacterW(screen, row.data(), static_cast<DWORD>(row.size()),
                                            COORD{0, 0}, &read));
    EXPECT_EQ(row, c.line + L" ");
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(GetConsoleScreenBufferInfo(screen, &info));
    EXPECT_EQ(info.dwCursorPosition.X, 0);
    EXPECT_EQ(info.dwCursorPosition.Y, 1);
    CloseHandle(screen);
  }
  SetConsoleOutputCP(code_page);
}

// Ctrl+C from the console at a random moment of a run of large frames:
// every run ends with the interrupted status, 0xC000013A, or had already
// ended whole; either way the pictures are the first frames', each whole,
// and no temporary file stays.
TEST_F(BrelkCommand, CtrlCAtAnyMomentLeavesWholePicturesOnlyOnWindows) {
  if (!console_of_our_own()) GTEST_SKIP() << "no console: run under a terminal (script)";
  // The event goes to every process of the console: this one lets it pass.
  const PHANDLER_ROUTINE let_pass = [](DWORD event) -> BOOL { return event == CTRL_C_EVENT; };
  ASSERT_TRUE(SetConsoleCtrlHandler(let_pass, TRUE));
  const fs::path reference = folder_ / "reference";
  const fs::path runs = folder_ / "runs";
  fs::create_directories(reference);
  fs::create_directories(runs);
  const Bytes container = testing::bench_container(4);  // 100 frames of about 512 x 512
  testing::write_file((reference / "big.cvt").string(), container);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run_in(reference, {"big"}).output, "big.cvt:\n");
  const auto whole_run = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  const auto picture_name = [](std::size_t frame) {
    return frame == 0 ? std::string("big.bmp") : "big" + std::to_string(frame) + ".bmp";
  };
  std::vector<Bytes> pictures;
  for (std::size_t frame = 0; frame < 100; ++frame) {
    pictures.push_back(testing::read_file((reference / picture_name(frame)).string()));
  }

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  // Within the first three quarters of a whole run's time: later ones
  // would mostly find it ended.
  std::uniform_int_distribution<long> moment(0, static_cast<long>(whole_run.count() * 3 / 4));
  // Runs until ten were interrupted (at most kRuns): on a loaded machine
  // many runs end, or have not begun, before Ctrl+C comes.
  constexpr int kRuns = 120;
  constexpr int kInterruptedEnough = 10;
  int interrupted = 0;
  int before_brelk = 0;
  int run = 0;
  for (; run < kRuns && interrupted < kInterruptedEnough; ++run) {
    fs::remove_all(runs);
    fs::create_directories(runs);
    testing::write_file((runs / "big.cvt").string(), container);
    void* const out = testing::create_output(folder_ / "run.out");
    ASSERT_NE(out, nullptr);
    void* const process = testing::start_process({BRELK_COMMAND, "big"}, runs, out);
    CloseHandle(out);
    ASSERT_NE(process, nullptr);
    const long after = moment(random);
    Sleep(static_cast<DWORD>(after));
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    const int status = testing::wait_process(process);
    const Bytes line = testing::read_file((folder_ / "run.out").string());
    const std::string where = "seed " + std::to_string(seed) + ", run " + std::to_string(run) +
                              ", Ctrl+C after " + std::to_string(after) + " ms";
    std::size_t written = 0;
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(runs)) {
      left.insert(entry.path().filename().string());
    }
    left.erase("big.cvt");
    // The pictures there are the first frames', each as a whole run writes it.
    while (written < pictures.size() && left.erase(picture_name(written)) == 1) {
      EXPECT_EQ(testing::read_file((runs / picture_name(written)).string()), pictures[written])
          << picture_name(written) << ", " << where;
      ++written;
    }
    EXPECT_TRUE(left.empty()) << *left.begin() << " stays, " << written << " pictures, " << where;
    // Interrupted, with no line or (Ctrl+C after it was written) the line
    // of a whole run; or ended whole before Ctrl+C came; or ended before
    // brelk's main began, with nothing written, by the system's default
    // handler (0xC000013A on Windows, 0 under Wine).
    const bool whole =
        written == pictures.size() && line == Bytes{'b', 'i', 'g', '.', 'c', 'v', 't', ':', '\n'};
    const bool before_main = status == 0 && written == 0 && line.empty();
    if (status == static_cast<int>(STATUS_CONTROL_C_EXIT)) {
      ++interrupted;
      EXPECT_TRUE(line.empty() || whole) << where;
    } else if (before_main) {
      ++before_brelk;
    } else {
      EXPECT_EQ(status, 0) << where;
      EXPECT_TRUE(whole) << written << " pictures, " << where;
    }
  }
  SetConsoleCtrlHandler(let_pass, FALSE);
  std::printf("%d runs of %lld ms: %d interrupted, %d before brelk began, %d ended whole first\n",
              run, static_cast<long long>(whole_run.count()), interrupted, before_brelk,
              run - interrupted - before_brelk);
  // Runs were still going when Ctrl+C came: the handler's path was taken.
  EXPECT_GE(interrupted, 1) << "seed " << seed << ", " << before_brelk
                            << " ended before brelk began, the whole run took " << whole_run.count()
                            << " ms";
}
#endif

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

// Write failures (a full disk, a file-size limit) and names planted as links
// or named pipes: tests/test_environment_faults.cpp.
TEST_F(BrelkCommand, OutputFilesThatCannotBeWrittenOrCreatedStopTheRun) {
  put("demo.cvt", testing::build(three_frames_plan()));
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

TEST_F(BrelkCommand, RunningOutOfMemoryIsReported) {
#ifdef BRELK_UNDER_SANITIZER
  GTEST_SKIP() << "the sanitizer's run time needs more address space than the limit leaves";
#endif
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no ulimit (nor /bin/sh) to limit the memory of one run";
#endif
  if (!kEmulator.empty()) {
    GTEST_SKIP() << "under an emulator the memory limit is the emulator's, which needs more "
                    "than the limit to start";
  }
  ContainerPlan plan = three_frames_plan();
  // A 16000 x 16000 canvas (244 MiB) in a process limited to 160 MiB.
  std::get<FrameEntry>(plan.entries[1]).pieces[0].width = 16000;
  std::get<FrameEntry>(plan.entries[1]).pieces[0].height = 16000;
  put("demo.cvt", testing::build(plan));
  const Result result =
      run({"-c", "ulimit -v 163840 && exec " + brelk_for_shell() + " demo"}, "/bin/sh");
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

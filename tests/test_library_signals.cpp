// What the library promises every caller's process, seen from outside it: a
// file-size limit is a status and no signal; a caller's own handler that
// calls brelk_remove_temporary_files leaves no temporary file, whenever the
// signal comes; the caller's handlers never run on another thread. The
// command, whose handlers are that call, is held to the same, with the same
// signal sent twice at once or in quick succession.
//
// POSIX: the programs are started with fork and ended with kill.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "brelk.h"
#include "support/process_runner.hpp"
#include "support/sample_containers.hpp"
#include "support/test_helpers.hpp"

namespace brelk {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::TempFolder;

std::vector<std::string> program(const char* path, std::vector<std::string> arguments) {
#ifdef BRELK_EMULATOR
  std::vector<std::string> words = {BRELK_EMULATOR, path};
#else
  std::vector<std::string> words = {path};
#endif
  words.insert(words.end(), arguments.begin(), arguments.end());
  return words;
}

// The names of the folder that are neither the container nor a whole
// picture: temporary files, and pictures whose size field is not their size.
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".cvt") || name == "stdout") continue;
    const Bytes bytes = testing::read_file(entry.path().string());
    if (!name.ends_with(".bmp") || bytes.size() < 1078 ||
        testing::dword_at(bytes, 2) != bytes.size()) {
      found.push_back(name);
    }
  }
  return found;
}

std::string printed(const fs::path& file) {
  const Bytes bytes = testing::read_file(file.string());
  return {bytes.begin(), bytes.end()};
}

// A file-size limit below the first large picture (the bench container's),
// or below the example's whole output, is a write error and no signal.
TEST(LibraryCaller, AFileSizeLimitIsAWriteErrorAndNoSignal) {
  struct Case {
    const char* what;
    Bytes container;
    std::uint64_t limit;
  };
  const Case cases[] = {
      {"the example", testing::demo_container(), 20000},
      {"large pictures", testing::bench_container(4), 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempFolder folder{"brelk-fsize"};
    testing::write_file((folder.path / "big.cvt").string(), c.container);
    testing::ProcessSetup setup;
    setup.folder = folder.path;
    setup.output = folder.path / "stdout";
    setup.file_size_limit = c.limit;
    const int pid = testing::start_process(program(BRELK_LIBRARY_CALLER, {"once", "big"}), setup);
    ASSERT_GT(pid, 0);
    const testing::ProcessEnd end = testing::wait_process(pid);
    EXPECT_EQ(end.signal, 0) << "SIGXFSZ reached the caller";
    EXPECT_EQ(end.status, 0);
    const std::string line = printed(folder.path / "stdout");
    EXPECT_EQ(line.substr(0, line.find(' ')), std::to_string(BRELK_FILE_WRITE_ERROR)) << line;
    EXPECT_NE(line.find("big.cvt:file write error![big"), std::string::npos) << line;
    EXPECT_EQ(leftovers(folder.path), std::vector<std::string>{});
  }
}

struct SignalCase {
  const char* what;
  bool command;       // the command; else the library caller with its own handler
  int signal_number;  // sent
  int copies;         // how many times
  std::chrono::microseconds apart;
  int runs;  // a second copy matters only near the first's delivery: more runs
};

// Runs each case many times, the signal at a random moment of the run; every
// run ends by that signal (or, for the command, may have finished first),
// with no temporary file and no cut picture, and no handler ran on the
// thread other than the caller's (status 99).
TEST(LibraryCaller, EndingSignalsAtRandomMomentsLeaveNoTemporaryFile) {
  using std::chrono::microseconds;
  const SignalCase cases[] = {
      {"a caller's SIGTERM handler", false, SIGTERM, 1, microseconds{0}, 12},
      {"a caller's SIGINT handler", false, SIGINT, 1, microseconds{0}, 12},
      {"a caller's handler, the signal twice at once", false, SIGTERM, 2, microseconds{0}, 30},
      {"the command, SIGTERM twice at once", true, SIGTERM, 2, microseconds{0}, 60},
      {"the command, SIGINT twice 20 us apart", true, SIGINT, 2, microseconds{20}, 60},
      {"the command, SIGHUP twice 100 us apart", true, SIGHUP, 2, microseconds{100}, 30},
  };
  const Bytes container = testing::bench_container(4);
  std::mt19937 random{20261220};
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (int run = 0; run < c.runs; ++run) {
      const TempFolder folder{"brelk-signals"};
      testing::write_file((folder.path / "big.cvt").string(), container);
      const auto words = c.command ? program(BRELK_COMMAND, {"big"})
                                   : program(BRELK_LIBRARY_CALLER, {"handler", "big"});
      testing::ProcessSetup setup;
      setup.folder = folder.path;
      setup.output = folder.path / "stdout";
      const int pid = testing::start_process(words, setup);
      ASSERT_GT(pid, 0);
      // The command's run of this container takes about 30 ms.
      std::this_thread::sleep_for(microseconds{random() % 30'000});
      for (int copy = 0; copy < c.copies; ++copy) {
        if (copy > 0 && c.apart.count() > 0) std::this_thread::sleep_for(c.apart);
        ::kill(pid, c.signal_number);
      }
      const testing::ProcessEnd end = testing::wait_process(pid);
      if (!(c.command && end.status == 0)) {
        EXPECT_EQ(end.signal, c.signal_number) << "run " << run << " status " << end.status;
      }
      EXPECT_EQ(leftovers(folder.path), std::vector<std::string>{}) << "run " << run;
    }
  }
}

}  // namespace
}  // namespace brelk

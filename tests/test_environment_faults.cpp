// Runs the built brelk command in a hostile environment (a full disk, a
// file-size limit, links and named pipes planted at the picture names, an
// interrupt in the middle of a picture, standard output that cannot be
// written, parallel runs sharing one output) and checks that no picture is
// ever lost or cut short and that every run reports what happened.
//
// Starting the command is the POSIX-only part (fork, rlimits, signals, a
// mounted tmpfs); it is kept in the first section below.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "support/container_builder.hpp"
#include "support/test_helpers.hpp"

namespace brelk {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ContainerPlan;
using testing::FrameEntry;

// ---- Starting the command (POSIX) ----------------------------------------

struct Launch {
  fs::path folder;                     // the working folder
  std::vector<std::string> arguments;  // after the program name
  std::string stdout_path;             // opened for appending; or
  int stdout_descriptor = -1;          // used as it is
  std::optional<rlim_t> file_size_limit;
  // Sent once the run writes the temporary file of a picture while
  // `signal_after` already exists in the folder.
  int signal = 0;
  std::string signal_after;
};

Launch launch_in(const fs::path& folder, const std::string& argument,
                 const std::string& stdout_path, int stdout_descriptor = -1) {
  Launch launch;
  launch.folder = folder;
  launch.arguments = {argument};
  launch.stdout_path = stdout_path;
  launch.stdout_descriptor = stdout_descriptor;
  return launch;
}

struct Outcome {
  int status = -1;  // exit status, or 128 + the signal that ended the run
  bool signalled_mid_write = false;
  bool hung = false;
};

bool writing_a_picture(const fs::path& folder) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().filename().string().rfind(".brelk-", 0) == 0) return true;
  }
  return false;
}

pid_t start_command(const Launch& launch) {
  // On a qemu-user build brelk runs through the emulator the build names.
#ifdef BRELK_EMULATOR
  std::vector<std::string> words = {BRELK_EMULATOR, BRELK_COMMAND};
#else
  std::vector<std::string> words = {BRELK_COMMAND};
#endif
  words.insert(words.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // The child: only async-signal-safe calls until exec.
  int output = launch.stdout_descriptor;
  if (output < 0) output = ::open(launch.stdout_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (output < 0 || ::dup2(output, STDOUT_FILENO) < 0 || ::chdir(launch.folder.c_str()) != 0) {
    ::_exit(126);
  }
  if (launch.file_size_limit) {
    const rlimit limit{*launch.file_size_limit, *launch.file_size_limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
  }
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
    ::signal(signal_number, SIG_DFL);  // as from a shell, whatever the test runner set
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

Outcome finish_command(pid_t pid, const Launch& launch) {
  Outcome outcome;
  if (pid < 0) return outcome;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int wait_status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &wait_status, WNOHANG);
    if (done == pid) break;
    if (launch.signal != 0 && !outcome.signalled_mid_write &&
        fs::exists(launch.folder / launch.signal_after) && writing_a_picture(launch.folder)) {
      ::kill(pid, launch.signal);
      outcome.signalled_mid_write = true;
    }
    if (std::chrono::steady_clock::now() > give_up) {  // a run blocked for good
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wait_status, 0);
      outcome.hung = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  outcome.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  return outcome;
}

// A small tmpfs mounted on `folder` for as long as the object lives.
struct SmallDisk {
  fs::path folder;
  bool mounted = false;
  SmallDisk(const fs::path& where, const char* size) : folder(where) {
    const std::string options = std::string("size=") + size;
    mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted) ::umount2(folder.c_str(), MNT_DETACH);
  }
};

// ---- The faults -----------------------------------------------------------

using testing::dword_at;
using testing::TempFolder;

// Three frames; the second is 8192 x 8192 (64 MiB), long enough to write
// that a signal lands inside it.
Bytes three_frames() {
  ContainerPlan plan;
  const testing::Colours palettes[] = {testing::gradient_palette(3)};
  plan.blocks = {testing::raw_page_block(testing::pattern_page(7)),
                 testing::palette_block(palettes)};
  plan.entries = {FrameEntry{{testing::piece_plan(0, 0, 64, 32, 0)}},
                  FrameEntry{{testing::piece_plan(0, 0, 128, 128, 0),
                              testing::piece_plan(8064, 8064, 128, 128, 0)}},
                  FrameEntry{{testing::piece_plan(3, 2, 40, 16, 0)}}};
  return testing::build(plan);
}

const std::vector<std::string> kPictures = {"demo.bmp", "demo1.bmp", "demo2.bmp"};

// What a clean run writes, picture by picture.
const std::map<std::string, Bytes>& reference_pictures() {
  static const std::map<std::string, Bytes> pictures = [] {
    const TempFolder folder;
    testing::write_file((folder.path / "demo.cvt").string(), three_frames());
    const Launch launch = launch_in(folder.path, "demo", "/dev/null");
    const Outcome outcome = finish_command(start_command(launch), launch);
    EXPECT_EQ(outcome.status, 0);
    std::map<std::string, Bytes> made;
    for (const std::string& name : kPictures) {
      made[name] = testing::read_file((folder.path / name).string());
    }
    return made;
  }();
  return pictures;
}

enum class Planted { nothing, earlier_picture, links, named_pipe };
enum class Environment {
  plain,
  full_disk,
  file_size_limit,
  stdout_full,
  stdout_closed_pipe,
  interrupt,
  terminate,
  hang_up
};

struct FaultCase {
  const char* name;
  Planted planted;
  Environment environment;
  std::string output;
  int status;
  std::size_t pictures_made;  // demo.bmp, demo1.bmp, ... that a run makes in full
};

// The earlier picture planted at demo1.bmp: a whole picture of its own.
const Bytes& earlier_picture() {
  return reference_pictures().at("demo2.bmp");
}

const FaultCase kFaults[] = {
    {"FullDiskKeepsTheEarlierPicture", Planted::earlier_picture, Environment::full_disk,
     "demo.cvt:file write error![demo1.bmp]\n", 1, 1},
    {"FileSizeLimitIsAWriteError", Planted::earlier_picture, Environment::file_size_limit,
     "demo.cvt:file write error![demo1.bmp]\n", 1, 1},
    {"InterruptRemovesTheTemporaryFile", Planted::earlier_picture, Environment::interrupt, "",
     128 + SIGINT, 1},
    {"TerminateRemovesTheTemporaryFile", Planted::earlier_picture, Environment::terminate, "",
     128 + SIGTERM, 1},
    {"HangUpRemovesTheTemporaryFile", Planted::earlier_picture, Environment::hang_up, "",
     128 + SIGHUP, 1},
    {"LinksAtThePictureNamesAreReplaced", Planted::links, Environment::plain, "demo.cvt:\n", 0, 3},
    {"ANamedPipeAtAPictureNameIsReplaced", Planted::named_pipe, Environment::plain, "demo.cvt:\n",
     0, 3},
    {"StdoutOnAFullDeviceFailsTheRunAfterThePictures", Planted::nothing, Environment::stdout_full,
     "", 1, 3},
    {"StdoutIntoAClosedPipeFailsTheRunAfterThePictures", Planted::nothing,
     Environment::stdout_closed_pipe, "", 1, 3},
};

void PrintTo(const FaultCase& fault, std::ostream* out) {
  *out << fault.name;
}

class EnvironmentFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(EnvironmentFault, LosesNoPictureAndReportsIt) {
  const FaultCase& fault = GetParam();
  const auto& reference = reference_pictures();
  const TempFolder top;
  const fs::path folder = top.path / "work";
  fs::create_directory(folder);
  std::optional<SmallDisk> disk;
  if (fault.environment == Environment::full_disk) {
    disk.emplace(folder, "1m");
    if (!disk->mounted) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  }
  const Bytes container = three_frames();
  testing::write_file((folder / "demo.cvt").string(), container);

  // What stands at the picture names before the run.
  const Bytes victim_bytes(333, 0x5A);
  const fs::path victim = top.path / "victim";
  switch (fault.planted) {
    case Planted::nothing:
      break;
    case Planted::earlier_picture:
      testing::write_file((folder / "demo1.bmp").string(), earlier_picture());
      break;
    case Planted::links:
      testing::write_file(victim.string(), victim_bytes);
      fs::create_symlink(victim, folder / "demo.bmp");
      fs::create_symlink("demo.cvt", folder / "demo1.bmp");  // the container itself
      fs::create_symlink(top.path / "created-through-the-link", folder / "demo2.bmp");
      break;
    case Planted::named_pipe:
      ASSERT_EQ(::mkfifo((folder / "demo1.bmp").c_str(), 0644), 0);
      break;
  }

  Launch launch = launch_in(folder, "demo", (top.path / "stdout").string());
  int pipe_ends[2] = {-1, -1};
  switch (fault.environment) {
    case Environment::file_size_limit:
      launch.file_size_limit = 1 << 20;
      break;
    case Environment::stdout_full:
      launch.stdout_path = "/dev/full";
      break;
    case Environment::stdout_closed_pipe:
      ASSERT_EQ(::pipe(pipe_ends), 0);
      ::close(pipe_ends[0]);  // nobody reads
      launch.stdout_descriptor = pipe_ends[1];
      break;
    case Environment::interrupt:
    case Environment::terminate:
    case Environment::hang_up:
      launch.signal = fault.environment == Environment::interrupt   ? SIGINT
                      : fault.environment == Environment::terminate ? SIGTERM
                                                                    : SIGHUP;
      launch.signal_after = "demo.bmp";  // so the file being written is demo1.bmp's
      break;
    default:
      break;
  }
  const Outcome outcome = finish_command(start_command(launch), launch);
  if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);

  EXPECT_FALSE(outcome.hung);
  EXPECT_EQ(outcome.status, fault.status);
  if (launch.signal != 0) {
    EXPECT_TRUE(outcome.signalled_mid_write);
  }
  if (launch.stdout_path == (top.path / "stdout").string()) {
    const Bytes printed =
        fs::exists(launch.stdout_path) ? testing::read_file(launch.stdout_path) : Bytes{};
    EXPECT_EQ(std::string(printed.begin(), printed.end()), fault.output);
  }
  // The pictures the run finished are whole; the next keeps what stood
  // there; no temporary file is left; nothing behind a link was touched.
  for (std::size_t i = 0; i < kPictures.size(); ++i) {
    const fs::path picture = folder / kPictures[i];
    if (i < fault.pictures_made) {
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(picture))) << kPictures[i];
      EXPECT_EQ(testing::read_file(picture.string()), reference.at(kPictures[i])) << kPictures[i];
    } else if (i == fault.pictures_made && fault.planted == Planted::earlier_picture) {
      EXPECT_EQ(testing::read_file(picture.string()), earlier_picture()) << kPictures[i];
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(picture))) << kPictures[i];
    }
  }
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "demo.cvt" || std::count(kPictures.begin(), kPictures.end(), name) == 1)
        << "left over: " << name;
    if (name != "demo.cvt") {
      const Bytes bytes = testing::read_file(entry.path().string());
      ASSERT_GE(bytes.size(), 1078u) << name;
      EXPECT_EQ(dword_at(bytes, 2), bytes.size()) << name << " is cut short";
    }
  }
  EXPECT_EQ(testing::read_file((folder / "demo.cvt").string()), container);
  if (fault.planted == Planted::links) {
    EXPECT_EQ(testing::read_file(victim.string()), victim_bytes);
    EXPECT_FALSE(fs::exists(top.path / "created-through-the-link"));
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, EnvironmentFault, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& run) {
                           return std::string(run.param.name);
                         });

// Parallel runs, good and failing, share one pipe and one file opened for
// appending: every line must be one run's whole line.
TEST(ParallelRuns, NeverMixWithinALine) {
  const TempFolder folder;
  ContainerPlan good;
  const testing::Colours palettes[] = {testing::gradient_palette(1)};
  good.blocks = {testing::raw_page_block(testing::pattern_page(2)),
                 testing::palette_block(palettes)};
  for (int i = 0; i < 20; ++i) {
    good.entries.push_back(FrameEntry{{testing::piece_plan(0, 0, 128, 100, 0)}});
  }
  ContainerPlan bad_id = good;
  bad_id.blocks[0][1] = 9;
  std::multiset<std::string> expected;
  std::vector<std::pair<std::string, int>> names;  // and the status of its run
  for (int i = 0; i < 24; ++i) {
    // Long names make long lines, which two writes would split readily.
    const std::string name = "run" + std::to_string(i) + std::string(150, 'x');
    const int kind = i % 3;
    testing::write_file((folder.path / (name + ".cvt")).string(), kind == 0 ? testing::build(good)
                                                                  : kind == 1
                                                                      ? testing::build(bad_id)
                                                                      : Bytes(300, 0x11));
    expected.insert(name + ".cvt:" +
                    (kind == 0   ? ""
                     : kind == 1 ? "ID error!"
                                 : "table not found!"));
    names.emplace_back(name, kind == 0 ? 0 : 1);
  }

  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const std::string log = (folder.path / "log").string();
  struct Run {
    pid_t pid;
    Launch launch;
    int status;
  };
  std::vector<Run> runs;
  for (const auto& [name, status] : names) {
    const Launch to_pipe = launch_in(folder.path, name, "", pipe_ends[1]);
    runs.push_back({start_command(to_pipe), to_pipe, status});
    const Launch to_log = launch_in(folder.path, name, log);
    runs.push_back({start_command(to_log), to_log, status});
  }
  ::close(pipe_ends[1]);
  std::string piped;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
    piped.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_ends[0]);
  for (const Run& run : runs) {
    EXPECT_EQ(finish_command(run.pid, run.launch).status, run.status) << run.launch.arguments[0];
  }

  const Bytes logged = testing::read_file(log);
  for (const std::string& text : {piped, std::string(logged.begin(), logged.end())}) {
    std::multiset<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.insert(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "a line without its line break";
    EXPECT_EQ(lines, expected);
  }
}

}  // namespace
}  // namespace brelk

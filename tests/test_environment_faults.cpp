// Runs the built brelk command in a hostile environment (a full disk, a
// file-size limit, links and named pipes planted at the picture names, an
// interrupt in the middle of a picture, standard output that cannot be
// written, parallel runs sharing one output) and checks that no picture is
// ever lost or cut short and that every run reports what happened.
//
// Starting the command is the POSIX-only part (fork, rlimits, signals, a
// mounted tmpfs): tests/support/process_runner starts it, the first section
// below watches it.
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
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "files/temporary_files.hpp"
#include "support/container_builder.hpp"
#include "support/process_runner.hpp"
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
  std::optional<std::uint64_t> file_size_limit;
  std::optional<std::uint64_t> address_space_limit;
  int ignored_signal = 0;  // ignored from the start, as under nohup
  // Done once the run writes the temporary file of a picture while
  // `mid_write_after` already exists in the folder.
  std::function<void(pid_t)> mid_write;
  std::string mid_write_after;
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

// Sends `signal_number` to the run.
std::function<void(pid_t)> sending(int signal_number) {
  return [signal_number](pid_t pid) { ::kill(pid, signal_number); };
}

struct Outcome {
  testing::ProcessEnd end;  // how the run ended: its status or its signal
  bool acted_mid_write = false;
  bool hung = false;
};

bool writing_a_picture(const fs::path& folder) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().filename().string().starts_with(kTemporaryPrefix)) return true;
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
  return testing::start_process(words, {.folder = launch.folder,
                                        .output = launch.stdout_path,
                                        .append = true,
                                        .output_descriptor = launch.stdout_descriptor,
                                        .file_size_limit = launch.file_size_limit,
                                        .address_space_limit = launch.address_space_limit,
                                        .ignored_signal = launch.ignored_signal});
}

Outcome finish_command(pid_t pid, const Launch& launch) {
  Outcome outcome;
  if (pid < 0) return outcome;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int wait_status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &wait_status, WNOHANG);
    if (done == pid) break;
    if (launch.mid_write && !outcome.acted_mid_write &&
        fs::exists(launch.folder / launch.mid_write_after) && writing_a_picture(launch.folder)) {
      launch.mid_write(pid);
      outcome.acted_mid_write = true;
    }
    if (std::chrono::steady_clock::now() > give_up) {  // a run blocked for good
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wait_status, 0);
      outcome.hung = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  outcome.end = testing::process_end_of(wait_status);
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
    EXPECT_EQ(outcome.end.status, 0);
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
  signal,          // `signal` comes in the middle of a picture
  ignored_signal,  // the same, with the signal ignored from the start (nohup)
};

struct FaultCase {
  std::string name;
  Planted planted;
  Environment environment;
  std::string output;
  int status;  // the exit status, -1 for a run ended by `signal`
  int signal;
  std::size_t pictures_made;  // demo.bmp, demo1.bmp, ... that a run makes in full
};

// The earlier picture planted at demo1.bmp: a whole picture of its own.
const Bytes& earlier_picture() {
  return reference_pictures().at("demo2.bmp");
}

std::vector<FaultCase> fault_cases() {
  std::vector<FaultCase> cases = {
      {"FullDiskKeepsTheEarlierPicture", Planted::earlier_picture, Environment::full_disk,
       "demo.cvt:file write error![demo1.bmp]\n", 1, 0, 1},
      {"FileSizeLimitIsAWriteError", Planted::earlier_picture, Environment::file_size_limit,
       "demo.cvt:file write error![demo1.bmp]\n", 1, 0, 1},
      {"LinksAtThePictureNamesAreReplaced", Planted::links, Environment::plain, "demo.cvt:\n", 0, 0,
       3},
      {"ANamedPipeAtAPictureNameIsReplaced", Planted::named_pipe, Environment::plain, "demo.cvt:\n",
       0, 0, 3},
      {"StdoutOnAFullDeviceFailsTheRunAfterThePictures", Planted::nothing, Environment::stdout_full,
       "", 1, 0, 3},
      {"StdoutIntoAClosedPipeFailsTheRunAfterThePictures", Planted::nothing,
       Environment::stdout_closed_pipe, "", 1, 0, 3},
      {"AnIgnoredInterruptStaysIgnored", Planted::earlier_picture, Environment::ignored_signal,
       "demo.cvt:\n", 0, SIGINT, 3},
  };
  // Every signal whose default ends the process (SIGKILL aside; SIGPIPE and
  // SIGXFSZ are ignored) removes the temporary file and ends the run by
  // that very signal: the interactive ones, the limits' (ulimit -t), the
  // timers', the users', a crash's and the real-time ones.
  const std::pair<const char*, int> signals[] = {
      {"Interrupt", SIGINT},
      {"Terminate", SIGTERM},
      {"HangUp", SIGHUP},
      {"Quit", SIGQUIT},
      {"CpuTimeLimit", SIGXCPU},
      {"Alarm", SIGALRM},
      {"VirtualAlarm", SIGVTALRM},
      {"Profiling", SIGPROF},
      {"User1", SIGUSR1},
      {"User2", SIGUSR2},
      {"Abort", SIGABRT},
      {"SegmentationFault", SIGSEGV},
      {"BusError", SIGBUS},
      {"FloatingPointError", SIGFPE},
      {"IllegalInstruction", SIGILL},
      {"Trap", SIGTRAP},
      {"BadSystemCall", SIGSYS},
      {"RealTimeFirst", SIGRTMIN},
      {"RealTimeLast", SIGRTMAX},
  };
  for (const auto& [name, signal_number] : signals) {
#ifdef BRELK_EMULATOR
    // qemu-user keeps the last real-time signals of the machine for itself.
    if (signal_number == SIGRTMAX) continue;
#endif
    cases.push_back({std::string(name) + "RemovesTheTemporaryFile", Planted::earlier_picture,
                     Environment::signal, "", -1, signal_number, 1});
  }
  return cases;
}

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
    case Environment::ignored_signal:
      launch.ignored_signal = fault.signal;
      [[fallthrough]];
    case Environment::signal:
      launch.mid_write = sending(fault.signal);
      launch.mid_write_after = "demo.bmp";  // so the file being written is demo1.bmp's
      break;
    default:
      break;
  }
  Outcome outcome = finish_command(start_command(launch), launch);
  // On a loaded machine a run can end before the watcher sees its moment: that
  // run is not the case under test, so it runs again from the same start
  // (only the signal cases watch, and they plant the earlier picture alone).
  for (int again = 0; launch.mid_write && !outcome.acted_mid_write && again < 10; ++again) {
    ASSERT_EQ(fault.planted, Planted::earlier_picture);
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename() != "demo.cvt") fs::remove(entry.path());
    }
    fs::remove(top.path / "stdout");
    testing::write_file((folder / "demo1.bmp").string(), earlier_picture());
    outcome = finish_command(start_command(launch), launch);
  }
  if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);

  EXPECT_FALSE(outcome.hung);
  // How the run ended, not a number that folds an exit and a signal together.
  EXPECT_EQ(outcome.end.status, fault.status);
  EXPECT_EQ(outcome.end.signal, fault.environment == Environment::signal ? fault.signal : 0);
  if (launch.mid_write) {
    EXPECT_TRUE(outcome.acted_mid_write);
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

INSTANTIATE_TEST_SUITE_P(Runs, EnvironmentFault, ::testing::ValuesIn(fault_cases()),
                         [](const ::testing::TestParamInfo<FaultCase>& run) {
                           return run.param.name;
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
    EXPECT_EQ(finish_command(run.pid, run.launch).end.status, run.status)
        << run.launch.arguments[0];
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

// ---- Memory, standard output and the pictures' folder ---------------------

// An address-space limit (ulimit -v 330000) that a 256 MiB bitmap, or a
// container of 240 MiB, fits under with brelk itself, but not two of them
// nor 128 MiB more.
constexpr std::uint64_t kMemoryLimit = std::uint64_t{330000} * 1024;

// The limit is the emulator's under qemu, and a sanitizer's shadow memory
// needs more than it leaves.
bool memory_limits_apply() {
#if defined(BRELK_EMULATOR) || defined(BRELK_UNDER_SANITIZER)
  return false;
#else
  return true;
#endif
}

// A container with one frame of `side` x `side` pixels after another.
Bytes growing_frames(std::initializer_list<int> sides) {
  ContainerPlan plan;
  const testing::Colours palettes[] = {testing::gradient_palette(5)};
  plan.blocks = {testing::raw_page_block(testing::pattern_page(3)),
                 testing::palette_block(palettes)};
  for (const int side : sides) {
    plan.entries.push_back(FrameEntry{{testing::piece_plan(0, 0, 128, 128, 0),
                                       testing::piece_plan(side - 128, side - 128, 128, 128, 0)}});
  }
  return testing::build(plan);
}

Outcome run_limited(const fs::path& folder, const std::string& stdout_path) {
  Launch launch = launch_in(folder, "demo", stdout_path);
  launch.address_space_limit = kMemoryLimit;
  return finish_command(start_command(launch), launch);
}

std::string text_of_file(const fs::path& name) {
  const Bytes bytes = testing::read_file(name.string());
  return std::string(bytes.begin(), bytes.end());
}

// A larger frame after a smaller one: the smaller bitmap is given back
// before the larger is made, so the run never holds two.
TEST(MemoryLimit, FramesThatGrowHoldOneBitmapAtATime) {
  if (!memory_limits_apply()) GTEST_SKIP() << "no address-space limit under emulators, sanitizers";
  const TempFolder folder;
  testing::write_file((folder.path / "demo.cvt").string(), growing_frames({11584, 16384}));
  const Outcome outcome = run_limited(folder.path, (folder.path / "stdout").string());
  EXPECT_EQ(text_of_file(folder.path / "stdout"), "demo.cvt:\n");
  EXPECT_EQ(outcome.end.status, 0);
  EXPECT_EQ(fs::file_size(folder.path / "demo1.bmp"), 1078u + 16384u * 16384u);
}

// A container from a named pipe costs its length once: the bytes are not
// read into pieces and then copied together.
TEST(MemoryLimit, AContainerFromAPipeIsHeldOnce) {
  if (!memory_limits_apply()) GTEST_SKIP() << "no address-space limit under emulators, sanitizers";
  const TempFolder folder;
  const fs::path pipe = folder.path / "demo.cvt";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  Bytes container = growing_frames({64});
  container.resize(std::size_t{240} << 20);  // the frames, then nothing that matters
  ::signal(SIGPIPE, SIG_IGN);                // a run that fails early closes the pipe
  const pid_t pid = [&] {
    Launch launch = launch_in(folder.path, "demo", (folder.path / "stdout").string());
    launch.address_space_limit = kMemoryLimit;
    return start_command(launch);
  }();
  const int writer = ::open(pipe.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  for (std::size_t at = 0; at < container.size();) {
    const ssize_t put = ::write(writer, container.data() + at, container.size() - at);
    if (put <= 0) break;
    at += static_cast<std::size_t>(put);
  }
  ::close(writer);
  const Outcome outcome = finish_command(pid, launch_in(folder.path, "demo", ""));
  EXPECT_EQ(text_of_file(folder.path / "stdout"), "demo.cvt:\n");
  EXPECT_EQ(outcome.end.status, 0);
}

// Once the container is open, running out of memory follows the name line
// like every other failure (a sparse file: it takes no disk space).
TEST(MemoryLimit, AContainerTooLargeForMemoryFollowsTheNameLine) {
  if (!memory_limits_apply()) GTEST_SKIP() << "no address-space limit under emulators, sanitizers";
  const TempFolder folder;
  testing::write_file((folder.path / "demo.cvt").string(), growing_frames({64}));
  fs::resize_file(folder.path / "demo.cvt", std::uintmax_t{400} << 20);
  const Outcome outcome = run_limited(folder.path, (folder.path / "stdout").string());
  EXPECT_EQ(text_of_file(folder.path / "stdout"), "demo.cvt:out of memory.\n");
  EXPECT_EQ(outcome.end.status, 1);
}

// Standard output that is a pipe set to O_NONBLOCK and full when the line
// comes: the run waits until the reader makes room, then writes the line.
TEST(StandardOutput, AFullNonBlockingPipeIsWaitedFor) {
  const TempFolder folder;
  testing::write_file((folder.path / "demo.cvt").string(), three_frames());
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  const std::vector<char> filler(4096, '.');
  std::size_t filled = 0;
  for (ssize_t put; (put = ::write(ends[1], filler.data(), filler.size())) > 0;) {
    filled += static_cast<std::size_t>(put);
  }
  const Launch launch = launch_in(folder.path, "demo", "", ends[1]);
  const pid_t pid = start_command(launch);
  ::close(ends[1]);
  // The reader is slow: it starts once the run had its pictures and half a
  // second more to find the pipe full.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(folder.path / "demo2.bmp") && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string read_back;
  char buffer[65536];
  for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
    read_back.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(ends[0]);
  const Outcome outcome = finish_command(pid, launch);
  EXPECT_EQ(outcome.end.status, 0);
  ASSERT_EQ(read_back.size(), filled + 10);
  EXPECT_EQ(read_back.substr(filled), "demo.cvt:\n");
}

// The line goes out in one write: through a pipe in packet mode
// (O_DIRECT), where every write is one packet and a read takes one packet,
// a line written in parts would come back in parts.
TEST(StandardOutput, TheLineIsOneWrite) {
  const TempFolder folder;
  const std::string name = "demo" + std::string(200, 'x');
  testing::write_file((folder.path / (name + ".cvt")).string(), Bytes(300, 0x11));
  int ends[2];
  if (::pipe2(ends, O_DIRECT) != 0) GTEST_SKIP() << "no packet-mode pipes here";
  const Launch launch = launch_in(folder.path, name, "", ends[1]);
  const Outcome outcome = finish_command(start_command(launch), launch);
  ::close(ends[1]);
  char buffer[4096];
  const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
  ::close(ends[0]);
  EXPECT_EQ(outcome.end.status, 1);
  ASSERT_GT(got, 0);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), name + ".cvt:table not found!\n");
}

// The pictures' folder is replaced by a link to another one in the middle
// of the run (the run stopped meanwhile): every picture still goes into the
// folder the run began in.
// The run of work/demo ended well, printed its line into top/stdout, and
// left every picture whole in `folder`.
void expect_converted_into(const Outcome& outcome, const fs::path& top, const fs::path& folder) {
  EXPECT_EQ(outcome.end.status, 0);
  EXPECT_EQ(text_of_file(top / "stdout"), "work/demo.cvt:\n");
  const auto& reference = reference_pictures();
  for (const std::string& picture : kPictures) {
    ASSERT_TRUE(fs::exists(folder / picture)) << picture;
    EXPECT_EQ(testing::read_file((folder / picture).string()), reference.at(picture)) << picture;
  }
}

// Whether process `pid` holds `folder` open (as the run's pictures' folder).
bool holds_open(pid_t pid, const fs::path& folder) {
  std::error_code error;
  const fs::path wanted = fs::canonical(folder, error);
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    if (fs::read_symlink(entry.path(), error) == wanted) return true;
  }
  return false;
}

// The container is a named pipe whose writer comes late; meanwhile its folder
// is renamed and a new one made at the old name. The pictures go beside the
// container that was read, in the renamed folder, never into the new one:
// the folder is opened before the container, and the container through it.
TEST(PicturesFolder, RenamedWhileItsPipeIsReadKeepsThePicturesBesideTheContainer) {
  const TempFolder top;
  const fs::path work = top.path / "work";
  const fs::path moved = top.path / "moved";
  fs::create_directory(work);
  ASSERT_EQ(::mkfifo((work / "demo.cvt").c_str(), 0644), 0);
  const Launch launch = launch_in(top.path, "work/demo", (top.path / "stdout").string());
  const pid_t pid = start_command(launch);
  ASSERT_GT(pid, 0);
  // The run waits in the pipe's open; the folder is renamed once the run
  // holds it open (or after a while, which a run that opens the folder only
  // after reading the container never does).
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!holds_open(pid, work) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  fs::rename(work, moved);
  fs::create_directory(work);
  testing::write_file((moved / "demo.cvt").string(), three_frames());
  const Outcome outcome = finish_command(pid, launch);
  expect_converted_into(outcome, top.path, moved);
  EXPECT_TRUE(fs::is_empty(work));
}

TEST(PicturesFolder, ReplacedDuringTheRunKeepsThePictures) {
  const TempFolder top;
  const fs::path work = top.path / "work";
  const fs::path moved = top.path / "moved";
  const fs::path elsewhere = top.path / "elsewhere";
  fs::create_directory(work);
  fs::create_directory(elsewhere);
  testing::write_file((work / "demo.cvt").string(), three_frames());
  const Launch launch = launch_in(top.path, "work/demo", (top.path / "stdout").string());
  // Watched in the folder itself: the run is stopped while the temporary
  // file of demo1.bmp is being written, the folder replaced, the run let go.
  Launch watching = launch;
  watching.folder = work;
  watching.mid_write_after = "demo.bmp";
  watching.mid_write = [&](pid_t pid) {
    ::kill(pid, SIGSTOP);
    fs::rename(work, moved);
    fs::create_directory_symlink(elsewhere, work);
    ::kill(pid, SIGCONT);
  };
  const Outcome outcome = finish_command(start_command(launch), watching);
  EXPECT_TRUE(outcome.acted_mid_write);
  expect_converted_into(outcome, top.path, moved);
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

}  // namespace
}  // namespace brelk

#include "files/picture_file.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "files/system.hpp"
#include "files/temporary_files.hpp"
#include "run/messages.hpp"
#include "support/container_builder.hpp"
#include "support/test_helpers.hpp"

namespace brelk {
namespace {

namespace fs = std::filesystem;

using testing::TempFolder;

std::string store_message(const std::string& name, std::span<const std::uint8_t> bytes) {
  try {
    store_picture_file(name, bytes);
  } catch (const Failure& failure) {
    return message_of(failure);
  }
  return "";
}

// The names in `folder` that are not among `expected`: leftovers such as a
// temporary file.
std::vector<std::string> other_files(const fs::path& folder,
                                     const std::set<std::string>& expected) {
  std::vector<std::string> others;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (expected.count(name) == 0) others.push_back(name);
  }
  return others;
}

TEST(StorePictureFile, ReplacesWhateverStandsAtTheNameWithoutWritingThroughIt) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need rights a Windows user may not have, and there is no "
                  "/dev/full; WritePictureFile.AReadOnlyEarlierPicture covers Windows";
#else
  const TempFolder folder;
  const testing::Bytes bitmap(5000, 0x42);
  const testing::Bytes victim_bytes(700, 7);
  const fs::path victim = folder.path / "victim";
  testing::write_file(victim.string(), victim_bytes);
  const std::string plain = (folder.path / "a.bmp").string();
  testing::write_file(plain, testing::Bytes(9000, 1));  // a longer earlier picture
  const std::string linked = (folder.path / "linked.bmp").string();
  fs::create_symlink(victim, linked);
  const std::string dangling = (folder.path / "dangling.bmp").string();
  fs::create_symlink(folder.path / "created-through-the-link", dangling);
  const std::string device = (folder.path / "full.bmp").string();
  fs::create_symlink("/dev/full", device);
  const std::string hard_link = (folder.path / "hard.bmp").string();
  fs::create_hard_link(victim, hard_link);
  for (const std::string& name : {plain, linked, dangling, device, hard_link}) {
    EXPECT_EQ(store_message(name, bitmap), "") << name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name))) << name;
    EXPECT_EQ(testing::read_file(name), bitmap) << name;
  }
  EXPECT_EQ(testing::read_file(victim.string()), victim_bytes);
  EXPECT_EQ(other_files(folder.path,
                        {"victim", "a.bmp", "linked.bmp", "dangling.bmp", "full.bmp", "hard.bmp"}),
            std::vector<std::string>{});
#endif
}

TEST(StorePictureFile, AFailureLeavesWhatStoodAtTheNameAndNoTemporaryFile) {
  const TempFolder folder;
  const testing::Bytes earlier(3000, 9);
  const std::string name = (folder.path / "a.bmp").string();
  testing::write_file(name, earlier);

#ifndef _WIN32
  // A file-size limit below the bitmap: the write fails part way.
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit lowered = previous;
  lowered.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
  const std::string message = store_message(name, testing::Bytes(5000, 0x42));
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &previous), 0);
  EXPECT_EQ(message, "file write error![" + name + "]\n");
  EXPECT_EQ(testing::read_file(name), earlier);
#endif

  const std::string folder_name = (folder.path / "dir.bmp").string();
  fs::create_directory(folder_name);
  EXPECT_EQ(store_message(folder_name, earlier), "file create error![" + folder_name + "]\n");
  EXPECT_TRUE(fs::is_directory(folder_name));

  const std::string no_folder = (folder.path / "missing" / "x.bmp").string();
  EXPECT_EQ(store_message(no_folder, earlier), "file create error![" + no_folder + "]\n");
  EXPECT_EQ(other_files(folder.path, {"a.bmp", "dir.bmp"}), std::vector<std::string>{});
}

// An earlier picture marked read-only: on POSIX systems the folder decides
// and it is replaced like any other; Windows keeps read-only files, so there
// it stays as it was and the picture cannot be created.
TEST(StorePictureFile, AReadOnlyEarlierPicture) {
  const TempFolder folder;
  const std::string name = (folder.path / "a.bmp").string();
  const testing::Bytes earlier(3000, 9);
  testing::write_file(name, earlier);
  fs::permissions(name, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const testing::Bytes bitmap(5000, 0x42);
  const std::string message = store_message(name, bitmap);
#ifdef _WIN32
  EXPECT_EQ(message, "file create error![" + name + "]\n");
  EXPECT_EQ(testing::read_file(name), earlier);
#else
  EXPECT_EQ(message, "");
  EXPECT_EQ(testing::read_file(name), bitmap);
#endif
  EXPECT_EQ(other_files(folder.path, {"a.bmp"}), std::vector<std::string>{});
  fs::permissions(name, fs::perms::owner_write, fs::perm_options::add);
}

// An earlier picture another program holds open: on POSIX systems it is
// replaced (that program keeps reading the old file); Windows cannot replace
// a file held open without delete sharing, so there it is kept and the
// picture cannot be created.
TEST(StorePictureFile, AnEarlierPictureHeldOpenElsewhere) {
  const TempFolder folder;
  const std::string name = (folder.path / "a.bmp").string();
  const testing::Bytes earlier(3000, 9);
  testing::write_file(name, earlier);
  const testing::Bytes bitmap(5000, 0x42);
#ifdef _WIN32
  const HANDLE held = CreateFileW((folder.path / "a.bmp").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const std::string message = store_message(name, bitmap);
  CloseHandle(held);
  EXPECT_EQ(message, "file create error![" + name + "]\n");
  EXPECT_EQ(testing::read_file(name), earlier);
#else
  const int held = ::open(name.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  EXPECT_EQ(store_message(name, bitmap), "");
  std::vector<std::uint8_t> old(earlier.size() + 1);
  EXPECT_EQ(::read(held, old.data(), old.size()), static_cast<ssize_t>(earlier.size()));
  ::close(held);
  EXPECT_EQ(testing::read_file(name), bitmap);
#endif
  EXPECT_EQ(other_files(folder.path, {"a.bmp"}), std::vector<std::string>{});
}

// A folder moved into another record goes on storing pictures after the
// record it came from is gone, which holds and closes nothing.
TEST(PictureFolder, AMovedFolderStaysOpen) {
  const TempFolder top;
  const std::string prefix = top.path.string() + "/";
  std::optional<PictureFolder> opened{open_picture_folder(this_system(), prefix + "demo")};
  ASSERT_NE(opened->handle, kNoFile);
  const PictureFolder moved{std::move(*opened)};
  EXPECT_EQ(opened->handle, kNoFile);
  EXPECT_EQ(moved.prefix, prefix);
  opened.reset();
  const testing::Bytes bitmap(2000, 0x33);
  store_picture(this_system(), moved, prefix + "demo.bmp", bitmap);
  EXPECT_EQ(testing::read_file(prefix + "demo.bmp"), bitmap);
}

// Every picture of a run goes into the folder opened at its start, even when
// that folder is renamed and another put at its name meanwhile. Windows
// holds the folder open without delete sharing, so there it cannot be
// renamed at all while the run lasts.
TEST(PictureFolder, KeepsThePicturesInTheFolderOpenedAtTheStart) {
  const TempFolder top;
  const fs::path first = top.path / "pictures";
  fs::create_directory(first);
  const testing::Bytes bitmap(2000, 0x33);
  const std::string prefix = first.string() + "/";
  const PictureFolder folder = open_picture_folder(this_system(), prefix + "demo");
  store_picture(this_system(), folder, prefix + "demo.bmp", bitmap);
  std::error_code renamed;
  fs::rename(first, top.path / "moved", renamed);
#ifdef _WIN32
  EXPECT_TRUE(renamed) << "the folder of a running conversion could be renamed";
  if (renamed) return;
#else
  ASSERT_FALSE(renamed) << renamed.message();
  fs::create_directory(top.path / "elsewhere");
  fs::create_directory_symlink(top.path / "elsewhere", first);
#endif
  store_picture(this_system(), folder, prefix + "demo1.bmp", bitmap);
  EXPECT_EQ(testing::read_file((top.path / "moved" / "demo1.bmp").string()), bitmap);
  EXPECT_TRUE(fs::is_empty(top.path / "elsewhere"));
}

// The file steps take their signal blocking from the record, as every other
// primitive: a record whose with_ending_signals_blocked counts the steps
// sees the creation and the rename each inside a step of its own, and so
// the creation and the removal after a failed write.
struct StepCount {
  int steps = 0;
  int inside = 0;          // steps under way now
  int outside_a_step = 0;  // creates, renames and removes made outside any step
} g_steps;

System counting_steps() {
  System os = this_system();
  os.with_ending_signals_blocked = [](void (*step)(void*), void* context) {
    ++g_steps.steps;
    ++g_steps.inside;
    this_system().with_ending_signals_blocked(step, context);
    --g_steps.inside;
  };
  os.create_new = [](const PictureFolder& folder, const char* name, NativeFile& file) {
    if (g_steps.inside == 0) ++g_steps.outside_a_step;
    return this_system().create_new(folder, name, file);
  };
  os.rename = [](const PictureFolder& folder, const char* from, const std::string& to) {
    if (g_steps.inside == 0) ++g_steps.outside_a_step;
    return this_system().rename(folder, from, to);
  };
  os.remove = [](const PictureFolder& folder, const char* name) {
    if (g_steps.inside == 0) ++g_steps.outside_a_step;
    this_system().remove(folder, name);
  };
  os.write = [](NativeFile, const std::uint8_t*, std::size_t) { return kFailed; };
  return os;
}

TEST(StorePicture, EachFileStepGoesThroughTheRecord) {
  const TempFolder folder;
  const std::string prefix = folder.path.string() + "/";
  const System os = counting_steps();
  const PictureFolder pictures = open_picture_folder(os, prefix);
  System writing = os;
  writing.write = this_system().write;
  g_steps = {};
  store_picture(writing, pictures, prefix + "demo.bmp", testing::Bytes(100, 0x42));
  EXPECT_EQ(testing::read_file(prefix + "demo.bmp"), testing::Bytes(100, 0x42));
  EXPECT_EQ(g_steps.steps, 2);  // the creation, the rename
  EXPECT_EQ(g_steps.outside_a_step, 0);

  g_steps = {};
  EXPECT_THROW(store_picture(os, pictures, prefix + "demo1.bmp", testing::Bytes(100, 0x42)),
               Failure);
  EXPECT_EQ(g_steps.steps, 2);  // the creation, the removal
  EXPECT_EQ(g_steps.outside_a_step, 0);
  EXPECT_EQ(g_steps.inside, 0);
  EXPECT_FALSE(fs::exists(prefix + "demo1.bmp"));
  EXPECT_EQ(published_temporary_files(), 0u);
}

#ifndef _WIN32

// ---- The steps over primitives a test replaces -----------------------------

// Whether the ending signals are blocked in this thread now (SIGRTMAX
// aside: qemu-user keeps the last real-time signals for itself).
// The signals another process or thread sends are held back during a file
// step; those a crash or abort() raises on the thread itself are not, so
// that a crash inside the step still reaches a handler.
bool ending_signals_blocked() {
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  for (const int signal_number :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGRTMIN}) {
    if (::sigismember(&mask, signal_number) != 1) return false;
  }
  for (const int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
    if (::sigismember(&mask, fault) != 0) return false;
  }
  return true;
}

// What the replaced primitives saw, and what they plant or fail.
struct Seen {
  int creates = 0;
  bool created_with_signals_blocked = true;
  bool renamed_with_signals_blocked = true;
  std::size_t published_while_creating = 0;
  std::size_t published_while_renaming = 0;
  std::vector<std::string> taken_names;  // planted at the first names asked for
  bool close_fails = false;
} g_seen;

Created create_watched(const PictureFolder& folder, const char* name, NativeFile& file) {
  g_seen.created_with_signals_blocked &= ending_signals_blocked();
  g_seen.published_while_creating = published_temporary_files();
  const std::string at = folder.prefix + name;
  // The first name asked for gets an earlier file planted at it, the second
  // a link to one: neither may be opened, both must be taken as names in use.
  if (g_seen.creates == 0) {
    testing::write_file(at, testing::Bytes(10, 0xEE));
    g_seen.taken_names.push_back(name);
  } else if (g_seen.creates == 1) {
    fs::create_symlink(folder.prefix + "victim", at);
    g_seen.taken_names.push_back(name);
  }
  ++g_seen.creates;
  return this_system().create_new(folder, name, file);
}

bool close_watched(NativeFile file) {
  const bool closed = this_system().close(file);
  return closed && !g_seen.close_fails;
}

bool rename_watched(const PictureFolder& folder, const char* from, const std::string& to) {
  g_seen.renamed_with_signals_blocked &= ending_signals_blocked();
  g_seen.published_while_renaming = published_temporary_files();
  return this_system().rename(folder, from, to);
}

System watched_primitives() {
  System os = this_system();
  os.create_new = create_watched;
  os.close = close_watched;
  os.rename = rename_watched;
  return os;
}

// The temporary file is created, renamed and forgotten with the ending
// signals blocked; it is noted for the handler from just before its creation
// to its rename and not a moment after; names already in use (a file, a link) are
// skipped, never opened.
TEST(StorePicture, NotesTheTemporaryFileWhileItExistsWithTheSignalsBlocked) {
  const TempFolder folder;
  const testing::Bytes victim_bytes(50, 0x11);
  testing::write_file((folder.path / "victim").string(), victim_bytes);
  const std::string prefix = folder.path.string() + "/";
  const PictureFolder pictures = open_picture_folder(this_system(), prefix);
  g_seen = {};
  const testing::Bytes bitmap(4000, 0x42);
  const std::string name = prefix + "a.bmp";
  store_picture(watched_primitives(), pictures, name, bitmap);
  EXPECT_EQ(testing::read_file(name), bitmap);
  EXPECT_TRUE(g_seen.created_with_signals_blocked);
  EXPECT_TRUE(g_seen.renamed_with_signals_blocked);
  // Each name is noted before its creation, and one taken by something else
  // is forgotten before the next is tried: one at a time.
  EXPECT_EQ(g_seen.published_while_creating, 1u);
  EXPECT_EQ(g_seen.published_while_renaming, 1u);
  EXPECT_EQ(published_temporary_files(), 0u);
  EXPECT_EQ(g_seen.creates, 3);
  ASSERT_EQ(g_seen.taken_names.size(), 2u);
  EXPECT_EQ(testing::read_file(prefix + g_seen.taken_names[0]), testing::Bytes(10, 0xEE));
  EXPECT_TRUE(fs::is_symlink(prefix + g_seen.taken_names[1]));
  EXPECT_EQ(testing::read_file(prefix + "victim"), victim_bytes);
  EXPECT_EQ(
      other_files(folder.path, {"a.bmp", "victim", g_seen.taken_names[0], g_seen.taken_names[1]}),
      std::vector<std::string>{});
}

// A close that fails (a disk that reports its error only then) is a write
// error: the picture at the name stays, the temporary file goes.
TEST(StorePicture, AFailedCloseIsAWriteError) {
  const TempFolder folder;
  const std::string prefix = folder.path.string() + "/";
  const std::string name = prefix + "a.bmp";
  const testing::Bytes earlier(3000, 9);
  testing::write_file(name, earlier);
  const PictureFolder pictures = open_picture_folder(this_system(), prefix);
  g_seen = {};
  g_seen.creates = 2;  // nothing planted
  g_seen.close_fails = true;
  std::string message;
  try {
    store_picture(watched_primitives(), pictures, name, testing::Bytes(5000, 0x42));
  } catch (const Failure& failure) {
    message = message_of(failure);
  }
  EXPECT_EQ(message, "file write error![" + name + "]\n");
  EXPECT_EQ(testing::read_file(name), earlier);
  EXPECT_EQ(published_temporary_files(), 0u);
  EXPECT_EQ(other_files(folder.path, {"a.bmp"}), std::vector<std::string>{});
}

// Syncing, asked for: the bytes are synced before the rename and the folder
// after it, once each; a sync that fails is a write error that leaves what
// stood at the name (a failed file sync) or the new picture whole in place
// (a failed folder sync), and never a temporary file.
int g_file_syncs = 0;
int g_folder_syncs = 0;
bool g_sync_fails = false;

TEST(StorePicture, SyncedOnRequestAndAFailedSyncIsAWriteError) {
  struct Case {
    const char* what;
    bool sync;
    bool file_sync_fails;
    bool folder_sync_fails;
    int file_syncs;
    int folder_syncs;
    bool new_picture;  // else the earlier one stays
    const char* message;
  };
  const Case cases[] = {
      {"not asked for", false, false, false, 0, 0, true, ""},
      {"asked for", true, false, false, 1, 1, true, ""},
      {"the file's sync fails", true, true, false, 1, 0, false, "file write error!"},
      {"the folder's sync fails", true, false, true, 1, 1, true, "file write error!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempFolder folder;
    const std::string prefix = folder.path.string() + "/";
    const std::string name = prefix + "a.bmp";
    const testing::Bytes earlier(3000, 9);
    const testing::Bytes bitmap(5000, 0x42);
    testing::write_file(name, earlier);
    const PictureFolder pictures = open_picture_folder(this_system(), prefix);
    System os = this_system();
    g_file_syncs = g_folder_syncs = 0;
    g_sync_fails = c.file_sync_fails;
    os.sync_file = [](NativeFile file) {
      ++g_file_syncs;
      return this_system().sync_file(file) && !g_sync_fails;
    };
    if (c.folder_sync_fails) {
      os.sync_folder = [](const PictureFolder&) {
        ++g_folder_syncs;
        return false;
      };
    } else {
      os.sync_folder = [](const PictureFolder& synced) {
        ++g_folder_syncs;
        return this_system().sync_folder(synced);
      };
    }
    std::string message;
    try {
      store_picture(os, pictures, name, bitmap, {.sync = c.sync});
    } catch (const Failure& failure) {
      message = message_of(failure);
    }
    EXPECT_EQ(message, *c.message == '\0' ? "" : std::string(c.message) + "[" + name + "]\n");
    EXPECT_EQ(g_file_syncs, c.file_syncs);
    EXPECT_EQ(g_folder_syncs, c.folder_syncs);
    EXPECT_EQ(testing::read_file(name), c.new_picture ? bitmap : earlier);
    EXPECT_EQ(other_files(folder.path, {"a.bmp"}), std::vector<std::string>{});
  }
}

extern "C" void note_signal(int) {}

// A pipe whose buffer is full, so that a write to it waits before its first
// byte; and a reader that empties it after a pause.
struct FullPipe {
  int read_end = -1;
  int write_end = -1;
  std::size_t filled = 0;
};

FullPipe full_pipe(bool non_blocking) {
  int ends[2];
  if (::pipe(ends) != 0) return {};
  FullPipe full{ends[0], ends[1], 0};
  ::fcntl(full.write_end, F_SETFL, O_NONBLOCK);
  const std::vector<std::uint8_t> filler(4096, 1);
  for (ssize_t put; (put = ::write(full.write_end, filler.data(), filler.size())) > 0;) {
    full.filled += static_cast<std::size_t>(put);
  }
  if (!non_blocking) ::fcntl(full.write_end, F_SETFL, 0);
  return full;
}

std::thread read_after_a_pause(const FullPipe& full, std::size_t more) {
  return std::thread([full, more] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::vector<std::uint8_t> buffer(65536);
    std::size_t left = full.filled + more;
    while (left > 0) {
      const ssize_t got = ::read(full.read_end, buffer.data(), std::min(left, buffer.size()));
      if (got <= 0) break;
      left -= static_cast<std::size_t>(got);
    }
  });
}

// Closes the pipe, the writing end first, so that the reader ends even where
// the write gave up early.
void close_pipe(const FullPipe& full, std::thread& reader) {
  ::close(full.write_end);
  reader.join();
  ::close(full.read_end);
}

// A signal that interrupts a blocked write (a handler without SA_RESTART)
// does not end it: the write goes on until every byte is taken.
TEST(WriteAll, GoesOnWhenASignalInterruptsIt) {
  const FullPipe full = full_pipe(false);
  ASSERT_GT(full.filled, 0u);
  struct sigaction noting {};
  noting.sa_handler = note_signal;  // no SA_RESTART: a blocked write fails with EINTR
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR2, &noting, &previous), 0);

  const testing::Bytes bytes(300000, 0x5A);
  const pthread_t writer_thread = ::pthread_self();
  std::atomic<bool> written{false};
  std::thread interrupter([&] {
    for (int i = 0; i < 50 && !written; ++i) {
      ::pthread_kill(writer_thread, SIGUSR2);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::thread reader = read_after_a_pause(full, bytes.size());
  const bool all = write_all(this_system(), full.write_end, bytes);
  written = true;
  interrupter.join();
  close_pipe(full, reader);
  ::sigaction(SIGUSR2, &previous, nullptr);
  EXPECT_TRUE(all);
}

// A non-blocking output that is full is waited for, not taken for a failure.
TEST(WriteAll, WaitsForAFullNonBlockingOutput) {
  const FullPipe full = full_pipe(true);
  ASSERT_GT(full.filled, 0u);
  const testing::Bytes bytes(300000, 0x5A);
  std::thread reader = read_after_a_pause(full, bytes.size());
  const bool all = write_all(this_system(), full.write_end, bytes);
  close_pipe(full, reader);
  EXPECT_TRUE(all);
}

#endif  // _WIN32

// Threads storing pictures at once, into one folder: each picture whole,
// each temporary file gone, nothing left noted for the handler.
std::string thread_picture(int thread, int picture) {
  std::string name = "t";
  name += std::to_string(thread);
  name += '-';
  name += std::to_string(picture);
  return name;
}

// With every entry taken, a claim waits until one is released, and then takes it.
TEST(TemporaryFilesThread, AClaimWaitsWhileEveryEntryIsTaken) {
  std::vector<TemporaryEntry> taken;
  std::set<std::size_t> indices;
  for (std::size_t i = 0; i < kTemporaryEntries; ++i) {
    taken.push_back(claim_temporary_entry(this_system()));
    indices.insert(taken.back().index);
  }
  EXPECT_EQ(indices.size(), kTemporaryEntries);
  EXPECT_LT(*indices.rbegin(), kTemporaryEntries);
  std::atomic<std::size_t> claimed{kTemporaryEntries};
  std::thread waiting([&claimed] {
    TemporaryEntry entry = claim_temporary_entry(this_system());
    claimed = entry.index;
    release_temporary_entry(entry);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(claimed, kTemporaryEntries) << "an entry claimed while none was free";
  const std::size_t freed = taken.back().index;
  release_temporary_entry(taken.back());
  taken.pop_back();
  waiting.join();
  EXPECT_EQ(claimed, freed);
  for (TemporaryEntry& entry : taken) release_temporary_entry(entry);
}

TEST(TemporaryFilesThread, EightThreadsStorePicturesAtOnce) {
  const TempFolder folder;
  const std::string prefix = folder.path.string() + "/";
  const PictureFolder pictures = open_picture_folder(this_system(), prefix);
  constexpr int kThreads = 8;
  constexpr int kPictures = 12;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int p = 0; p < kPictures; ++p) {
        const std::string name = prefix + thread_picture(t, p);
        try {
          store_picture(this_system(), pictures, name,
                        testing::Bytes(static_cast<std::size_t>(20000 + 10 * p),
                                       static_cast<std::uint8_t>(t)));
        } catch (const Failure&) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(published_temporary_files(), 0u);
  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int p = 0; p < kPictures; ++p) {
      const std::string name = thread_picture(t, p);
      expected.insert(name);
      EXPECT_EQ(
          testing::read_file(prefix + name),
          testing::Bytes(static_cast<std::size_t>(20000 + 10 * p), static_cast<std::uint8_t>(t)));
    }
  }
  EXPECT_EQ(other_files(folder.path, expected), std::vector<std::string>{});
}

}  // namespace
}  // namespace brelk

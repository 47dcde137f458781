// The record of system primitives (system.hpp) on Linux and other POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "files/picture_file.hpp"
#include "files/system.hpp"

// Containers are measured in 64 bits on every POSIX system, 32-bit ones
// included: the build asks for 64-bit file offsets (_FILE_OFFSET_BITS=64).
static_assert(sizeof(off_t) == 8, "brelk needs 64-bit file offsets");

namespace brelk {

namespace {

// The signals a file step holds back: all but those a fault raises on the
// thread that faults (and abort(), which unblocks its own), so that a crash
// inside a step still reaches a handler, which then does not wait for that
// step (temporary_files.cpp).
sigset_t held_in_file_steps() {
  sigset_t signals;
  ::sigfillset(&signals);
  for (const int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS}) {
    ::sigdelset(&signals, fault);
  }
  return signals;
}

// Runs step(context) with `held` blocked in this thread.
void with_signals_blocked(const sigset_t& held, void (*step)(void*), void* context) {
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &held, &previous);
  struct Restore {
    const sigset_t& previous;
    ~Restore() { ::pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
  } restore{previous};
  step(context);
}

// The primitives, each written where the record names it.
constexpr System kPosix{
    .open_input = [](const PictureFolder& folder, const std::string& name) -> NativeFile {
      if (folder.handle == kNoFile) return ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
      const char* last = name.c_str() + folder.prefix.size();
      return ::openat(static_cast<int>(folder.handle), last, O_RDONLY | O_CLOEXEC);
    },
    .size_of = [](NativeFile input) -> std::int64_t {
      struct stat status {};
      if (::fstat(static_cast<int>(input), &status) != 0) return kFailed;
      return S_ISREG(status.st_mode) ? static_cast<std::int64_t>(status.st_size) : kUnknownLength;
    },
    .read = [](NativeFile input, std::uint8_t* into, std::size_t most) -> std::ptrdiff_t {
      const ssize_t got = ::read(static_cast<int>(input), into, most);
      if (got >= 0) return got;
      return errno == EINTR ? kInterrupted : kFailed;
    },
    // The folder only has to be searched and written, not read, as with a plain
    // open of a picture's name.
    .open_folder = [](const std::string& prefix) -> NativeFile {
      const std::string name = prefix.empty() ? "." : prefix;
#ifdef O_PATH
      return ::open(name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
      return ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
    },
    .close_folder = [](NativeFile folder) { ::close(static_cast<int>(folder)); },
    .create_new = [](const PictureFolder& folder, const char* name, NativeFile& file) -> Created {
      const int fd = ::openat(static_cast<int>(folder.handle), name,
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      file = fd;
      if (fd >= 0) return Created::file;
      return errno == EEXIST || errno == EINTR ? Created::name_taken : Created::failed;
    },
    // A write past the file-size limit (RLIMIT_FSIZE) fails with EFBIG and
    // raises SIGXFSZ, whose default ends the process. The signal is held back
    // in this thread during the write and the one the write raised is taken
    // back, so that the caller's process never sees it, whatever its
    // disposition; one that was already pending stays pending.
    .write = [](NativeFile file, const std::uint8_t* bytes, std::size_t size) -> std::ptrdiff_t {
      sigset_t file_size;
      ::sigemptyset(&file_size);
      ::sigaddset(&file_size, SIGXFSZ);
      sigset_t previous;
      ::pthread_sigmask(SIG_BLOCK, &file_size, &previous);
      sigset_t pending;
      ::sigpending(&pending);
      const bool was_pending = ::sigismember(&pending, SIGXFSZ) == 1;
      const ssize_t put = ::write(static_cast<int>(file), bytes, size);
      const int write_errno = errno;
      if (put < 0 && write_errno == EFBIG && !was_pending) {
        const timespec now{0, 0};
        while (::sigtimedwait(&file_size, nullptr, &now) < 0 && errno == EINTR) {
        }
      }
      ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      if (put >= 0) return put;
      if (write_errno == EINTR) return kInterrupted;
      return write_errno == EAGAIN || write_errno == EWOULDBLOCK ? kWouldBlock : kFailed;
    },
    .wait_writable =
        [](NativeFile file) {
          pollfd writable{static_cast<int>(file), POLLOUT, 0};
          ::poll(&writable, 1, -1);
        },
    .close = [](NativeFile file) -> bool { return ::close(static_cast<int>(file)) == 0; },
    .sync_file = [](NativeFile file) -> bool {
      int synced = 0;
      while ((synced = ::fdatasync(static_cast<int>(file))) != 0 && errno == EINTR) {
      }
      return synced == 0;
    },
    // The folder is held open for lookups only (O_PATH): its entries are
    // synced through a descriptor opened for reading.
    .sync_folder = [](const PictureFolder& folder) -> bool {
      const int entries =
          ::openat(static_cast<int>(folder.handle), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (entries < 0) return false;
      int synced = 0;
      while ((synced = ::fsync(entries)) != 0 && errno == EINTR) {
      }
      ::close(entries);
      return synced == 0;
    },
    .rename = [](const PictureFolder& folder, const char* from, const std::string& to) -> bool {
      const int at = static_cast<int>(folder.handle);
      return ::renameat(at, from, at, to.c_str()) == 0;
    },
    // unlinkat is async-signal-safe, as the ending handler needs.
    .remove = [](const PictureFolder& folder,
                 const char* name) { ::unlinkat(static_cast<int>(folder.handle), name, 0); },
    .process_id = []() -> std::uint64_t { return static_cast<std::uint64_t>(::getpid()); },
    .with_ending_signals_blocked =
        [](void (*step)(void*), void* context) {
          static const sigset_t held = held_in_file_steps();
          with_signals_blocked(held, step, context);
        },
    .with_all_signals_blocked =
        [](void (*step)(void*), void* context) {
          sigset_t all;
          ::sigfillset(&all);
          with_signals_blocked(all, step, context);
        },
    .with_signal_stack =
        [](void (*step)(void*), void* context) {
          constexpr std::size_t kStackBytes = std::size_t{64} << 10;
          void* memory = std::malloc(kStackBytes);
          stack_t own{};
          own.ss_sp = memory;
          own.ss_size = kStackBytes;
          const bool given = memory != nullptr && ::sigaltstack(&own, nullptr) == 0;
          struct Take {
            bool given;
            void* memory;
            ~Take() {
              if (given) {
                stack_t none{};
                none.ss_flags = SS_DISABLE;
                ::sigaltstack(&none, nullptr);
              }
              std::free(memory);
            }
          } take{given, memory};
          step(context);
        },
    .wait_for_the_end =
        []() {
          for (;;) ::pause();
        },
    .pause_briefly =
        []() {
          const timespec moment{0, 100'000};
          ::nanosleep(&moment, nullptr);
        },
};

}  // namespace

const System& this_system() {
  return kPosix;
}

}  // namespace brelk

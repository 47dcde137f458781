// The file and process layer's primitives on Linux and other POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "driver/file_layer.hpp"
#include "driver/temporary_files.hpp"

// Containers are measured in 64 bits on every POSIX system, 32-bit ones
// included: the build asks for 64-bit file offsets (_FILE_OFFSET_BITS=64).
static_assert(sizeof(off_t) == 8, "brelk needs 64-bit file offsets");

namespace brelk {

namespace {

// Every signal whose default action ends the process, but SIGKILL and SIGSTOP
// (which cannot be caught), SIGPIPE and SIGXFSZ (ignored, so that writes fail
// instead). The real-time signals are added in ending_signals().
constexpr int kEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPOLL  // SIGIO on Linux; where SIGIO stands alone (BSD) it is ignored by default
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

sigset_t ending_signals() {
  sigset_t signals;
  ::sigemptyset(&signals);
  for (const int signal_number : kEndingSignals) ::sigaddset(&signals, signal_number);
#ifdef SIGRTMIN
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    ::sigaddset(&signals, signal_number);
  }
#endif
  return signals;
}

// Removes the temporary files, then ends the process by the same signal:
// SA_RESETHAND has put its default action back, and the signal raised here
// is delivered as soon as the handler returns and unblocks it (a fault
// signal also recurs when its instruction runs again).
extern "C" void end_by_signal(int signal_number) {
  const int saved_errno = errno;
  remove_temporary_files_for_the_end();
  ::raise(signal_number);
  errno = saved_errno;
}

}  // namespace

namespace native {

NativeFile open_input(const std::string& name) {
  return ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
}

std::int64_t size_of(NativeFile input) {
  struct stat status {};
  if (::fstat(static_cast<int>(input), &status) != 0) return kFailed;
  return S_ISREG(status.st_mode) ? static_cast<std::int64_t>(status.st_size) : kUnknownLength;
}

std::ptrdiff_t read(NativeFile input, std::uint8_t* into, std::size_t most) {
  const ssize_t got = ::read(static_cast<int>(input), into, most);
  if (got >= 0) return got;
  return errno == EINTR ? kInterrupted : kFailed;
}

// The folder only has to be searched and written, not read, as with a plain
// open of a picture's name.
NativeFile open_folder(const std::string& prefix) {
  const std::string name = prefix.empty() ? "." : prefix;
#ifdef O_PATH
  return ::open(name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
  return ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
}

void close_folder(NativeFile folder) {
  ::close(static_cast<int>(folder));
}

Created create_new(const PictureFolder& folder, const char* name, NativeFile& file) {
  const int fd = ::openat(static_cast<int>(folder.handle), name,
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  file = fd;
  if (fd >= 0) return Created::file;
  return errno == EEXIST || errno == EINTR ? Created::name_taken : Created::failed;
}

std::ptrdiff_t write(NativeFile file, const std::uint8_t* bytes, std::size_t size) {
  const ssize_t put = ::write(static_cast<int>(file), bytes, size);
  if (put >= 0) return put;
  if (errno == EINTR) return kInterrupted;
  return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : kFailed;
}

void wait_writable(NativeFile file) {
  pollfd writable{static_cast<int>(file), POLLOUT, 0};
  ::poll(&writable, 1, -1);
}

bool close(NativeFile file) {
  return ::close(static_cast<int>(file)) == 0;
}

bool rename(const PictureFolder& folder, const char* from, const std::string& to) {
  const int at = static_cast<int>(folder.handle);
  return ::renameat(at, from, at, to.c_str()) == 0;
}

void remove(const PictureFolder& folder, const char* name) {
  ::unlinkat(static_cast<int>(folder.handle), name, 0);
}

NativeFile standard_output() {
  return STDOUT_FILENO;
}

std::uint64_t process_id() {
  return static_cast<std::uint64_t>(::getpid());
}

}  // namespace native

void with_ending_signals_blocked(void (*step)(void*), void* context) {
  static const sigset_t blocked = ending_signals();
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  struct Restore {
    const sigset_t& previous;
    ~Restore() { ::pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
  } restore{previous};
  step(context);
}

void wait_for_the_end() {
  for (;;) ::pause();
}

void pause_briefly() {
  const timespec moment{0, 100'000};
  ::nanosleep(&moment, nullptr);
}

void remove_at_the_end(const PictureFolder& folder, const char* name) {
  native::remove(folder, name);  // unlinkat: async-signal-safe
}

void prepare_process() {
  // A file-size limit fails the write instead of ending the run, and a
  // closed standard output fails the final write instead of ending it.
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction ending {};
  ending.sa_handler = end_by_signal;
  ending.sa_mask = ending_signals();  // one handler at a time in each thread
  ending.sa_flags = static_cast<int>(SA_RESETHAND);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (::sigismember(&ending.sa_mask, signal_number) != 1) continue;
    // A signal ignored by whoever started brelk (nohup) stays ignored.
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0) continue;
    if (current.sa_handler != SIG_IGN) ::sigaction(signal_number, &ending, nullptr);
  }
}

std::vector<std::string> command_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace brelk

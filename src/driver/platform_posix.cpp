// The file and process layer on Linux and other POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "container/limits.hpp"
#include "driver/messages.hpp"
#include "driver/platform.hpp"

namespace brelk {

namespace {

// Closes the descriptor when the scope ends, unless it was closed already.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

constexpr std::size_t kReadChunk = std::size_t{1} << 20;

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    written += static_cast<std::size_t>(put);
  }
  return true;
}

// The temporary picture being written, for the signal handler: the folder it
// lies in (a descriptor) and its name there, a short name of fixed length.
// Set and cleared only while the ending signals are blocked, so the handler
// never sees half of it nor removes a file this run did not create.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr char kTemporaryPrefix[] = ".brelk-";
constexpr char kTemporarySuffix[] = ".tmp";
constexpr std::size_t kRandomLetters = 10;
constexpr std::size_t kTemporaryNameLength =
    sizeof kTemporaryPrefix - 1 + kRandomLetters + sizeof kTemporarySuffix - 1;
char pending_name[kTemporaryNameLength + 1];
volatile sig_atomic_t pending_folder = -1;  // -1: no temporary file

// Removes the temporary file, then ends the process by the same signal.
extern "C" void end_by_signal(int signal_number) {
  const int saved_errno = errno;
  if (pending_folder >= 0) ::unlinkat(pending_folder, pending_name, 0);
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  ::sigemptyset(&plain.sa_mask);
  ::sigaction(signal_number, &plain, nullptr);
  // Delivered by default action once the handler returns and the signal is
  // unblocked again.
  ::raise(signal_number);
  errno = saved_errno;
}

// Blocks the ending signals for the scope, so that creating, renaming or
// removing the temporary file and noting it for the handler happen as one.
struct EndingSignalsBlocked {
  sigset_t previous{};
  EndingSignalsBlocked() {
    sigset_t blocked;
    ::sigemptyset(&blocked);
    for (const int signal_number : kEndingSignals) ::sigaddset(&blocked, signal_number);
    ::sigprocmask(SIG_BLOCK, &blocked, &previous);
  }
  ~EndingSignalsBlocked() { ::sigprocmask(SIG_SETMASK, &previous, nullptr); }
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;
};

// Letters for the temporary name, different in every call and every process.
void fill_random_letters(char* letters) {
  static std::uint64_t counter = 0;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t state =
      static_cast<std::uint64_t>(now.tv_nsec) ^ static_cast<std::uint64_t>(now.tv_sec) << 30 ^
      static_cast<std::uint64_t>(::getpid()) << 40 ^ ++counter * 0x9E3779B97F4A7C15;
  constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (std::size_t i = 0; i < kRandomLetters; ++i) {
    state ^= state >> 33;
    state *= 0xFF51AFD7ED558CCDu;
    state ^= state >> 29;
    letters[i] = kAlphabet[state % (sizeof kAlphabet - 1)];
  }
}

// The folder part of `name` ("." when it has none) and its last component.
struct SplitName {
  std::string folder;
  std::string last;
};

SplitName split_name(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return {".", name};
  return {slash == 0 ? "/" : name.substr(0, slash), name.substr(slash + 1)};
}

// Creates a new temporary file in `folder` (never through a link, never an
// existing file) and notes it for the signal handler. Returns its descriptor,
// or -1.
int create_temporary(int folder) {
  EndingSignalsBlocked blocked;
  char name[kTemporaryNameLength + 1];
  std::memcpy(name, kTemporaryPrefix, sizeof kTemporaryPrefix - 1);
  std::memcpy(name + sizeof kTemporaryPrefix - 1 + kRandomLetters, kTemporarySuffix,
              sizeof kTemporarySuffix);
  for (int attempt = 0; attempt < 100; ++attempt) {
    fill_random_letters(name + sizeof kTemporaryPrefix - 1);
    const int fd =
        ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      std::memcpy(pending_name, name, sizeof name);
      pending_folder = folder;
      return fd;
    }
    if (errno != EEXIST && errno != EINTR) return -1;
  }
  return -1;
}

// Removes the temporary file, if there is one, and forgets it.
void remove_temporary() {
  EndingSignalsBlocked blocked;
  if (pending_folder >= 0) ::unlinkat(pending_folder, pending_name, 0);
  pending_folder = -1;
}

// Renames the temporary file over `last` in the same folder and forgets it.
bool put_temporary_in_place(const std::string& last) {
  EndingSignalsBlocked blocked;
  const bool renamed = ::renameat(pending_folder, pending_name, pending_folder, last.c_str()) == 0;
  if (!renamed) ::unlinkat(pending_folder, pending_name, 0);
  pending_folder = -1;
  return renamed;
}

// Opens the folder a picture goes into. It only has to be searched and
// written, not read, as with a plain open of the picture's name.
int open_folder(const std::string& folder) {
#ifdef O_PATH
  return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
}

}  // namespace

void prepare_process() {
  // A file-size limit fails the write instead of ending the run, and a
  // closed standard output fails the final write instead of ending it.
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction ending {};
  ending.sa_handler = end_by_signal;
  ::sigemptyset(&ending.sa_mask);
  for (const int signal_number : kEndingSignals) ::sigaddset(&ending.sa_mask, signal_number);
  for (const int signal_number : kEndingSignals) {
    // A signal ignored by whoever started brelk (nohup) stays ignored.
    struct sigaction current {};
    ::sigaction(signal_number, nullptr, &current);
    if (current.sa_handler != SIG_IGN) ::sigaction(signal_number, &ending, nullptr);
  }
}

std::vector<std::string> command_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::vector<std::uint8_t> read_container_file(const std::string& input_name) {
  const Failure cannot_open{FailureKind::file_open, input_name};
  const Failure too_large{FailureKind::file_too_large, input_name};
  Descriptor input{::open(input_name.c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat status {};
  if (input.fd < 0 || ::fstat(input.fd, &status) != 0) throw cannot_open;
  constexpr auto kMostRead = static_cast<std::size_t>(kMaxContainerBytes) + 1;
  if (S_ISREG(status.st_mode)) {
    // Read in one go; one byte more than its size shows that it grew meanwhile.
    if (status.st_size > kMaxContainerBytes) throw too_large;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size) + 1);
    std::size_t length = 0;
    for (;;) {
      if (length == bytes.size()) {
        if (length >= kMostRead) throw too_large;
        bytes.resize(std::min(kMostRead, length + kReadChunk));
      }
      const ssize_t got = ::read(input.fd, bytes.data() + length, bytes.size() - length);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw cannot_open;
      if (got == 0) break;
      length += static_cast<std::size_t>(got);
    }
    if (length >= kMostRead) throw too_large;
    bytes.resize(length);
    return bytes;
  }
  // A pipe, a device or anything else of unknown length: read in chunks of
  // 1 MiB, at most to the limit and one byte past it, then joined. Nothing is
  // ever allocated past the limit, and no chunk is copied while it grows.
  std::vector<std::vector<std::uint8_t>> chunks;
  std::size_t total = 0;
  for (bool ended = false; !ended;) {
    if (total >= kMostRead) throw too_large;
    std::vector<std::uint8_t> chunk(std::min(kReadChunk, kMostRead - total));
    std::size_t length = 0;
    while (length < chunk.size()) {
      const ssize_t got = ::read(input.fd, chunk.data() + length, chunk.size() - length);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw cannot_open;
      if (got == 0) {
        ended = true;
        break;
      }
      length += static_cast<std::size_t>(got);
    }
    chunk.resize(length);
    total += length;
    chunks.push_back(std::move(chunk));
  }
  if (total >= kMostRead) throw too_large;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(total);
  for (std::vector<std::uint8_t>& chunk : chunks) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    chunk = {};
  }
  return bytes;
}

void write_picture_file(const std::string& output_name, std::span<const std::uint8_t> bitmap) {
  const SplitName name = split_name(output_name);
  Descriptor folder{open_folder(name.folder)};
  if (folder.fd < 0) throw Failure{FailureKind::file_create, output_name};
  Descriptor output{create_temporary(folder.fd)};
  if (output.fd < 0) throw Failure{FailureKind::file_create, output_name};
  const bool written = write_all(output.fd, bitmap);
  const int closed = ::close(output.fd);
  output.fd = -1;
  if (!written || closed != 0) {
    remove_temporary();
    throw Failure{FailureKind::file_write, output_name};
  }
  if (!put_temporary_in_place(name.last)) throw Failure{FailureKind::file_create, output_name};
}

bool write_standard_output(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return write_all(STDOUT_FILENO, {bytes, text.size()});
}

}  // namespace brelk

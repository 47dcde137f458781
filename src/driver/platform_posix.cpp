// The file and process layer on Linux and other POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace

void prepare_process() {}

std::vector<std::string> command_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::vector<std::uint8_t> read_container_file(const std::string& input_name) {
  const Failure cannot_open{FailureKind::file_open, input_name};
  const Failure too_large{FailureKind::file_too_large, input_name};
  Descriptor input{::open(input_name.c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat status {};
  if (input.fd < 0 || ::fstat(input.fd, &status) != 0) throw cannot_open;
  // A regular file is read in one go (one byte more than its size shows that
  // it grew meanwhile); anything else in doubling chunks, to the end.
  std::size_t capacity = kReadChunk;
  if (S_ISREG(status.st_mode)) {
    if (status.st_size > kMaxContainerBytes) throw too_large;
    capacity = static_cast<std::size_t>(status.st_size) + 1;
  }
  std::vector<std::uint8_t> bytes(capacity);
  std::size_t length = 0;
  for (;;) {
    if (length == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t got = ::read(input.fd, bytes.data() + length, bytes.size() - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw cannot_open;
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
    if (length > static_cast<std::size_t>(kMaxContainerBytes)) throw too_large;
  }
  bytes.resize(length);
  return bytes;
}

void write_picture_file(const std::string& output_name, std::span<const std::uint8_t> bitmap) {
  Descriptor output{::open(output_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (output.fd < 0) throw Failure{FailureKind::file_create, output_name};
  if (!write_all(output.fd, bitmap)) throw Failure{FailureKind::file_write, output_name};
  const int closed = ::close(output.fd);
  output.fd = -1;
  if (closed != 0) throw Failure{FailureKind::file_write, output_name};
}

bool write_standard_output(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return write_all(STDOUT_FILENO, {bytes, text.size()});
}

}  // namespace brelk

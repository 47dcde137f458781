/*
 * Reads a container into memory and writes bitmaps out through POSIX descriptors. Both loops go on
 * after short transfers and signals; reading reports failure as a status, writing by throwing.
 */
#include "driver/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "driver/conversion.hpp"

namespace brelk {

namespace {

// Closes the descriptor when the scope ends, unless it was closed already.
struct Descriptor {
  // Negative means there is nothing to close, either because the open failed or because the file
  // was closed by hand.
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

constexpr std::size_t kReadChunk = std::size_t{1} << 20;

}  // namespace

ContainerFile read_container_file(const std::string& input_name) {
  ContainerFile file;
  Descriptor input{::open(input_name.c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat status {};
  if (input.fd < 0 || ::fstat(input.fd, &status) != 0) return {ReadStatus::cannot_open, {}};
  // A regular file is read in one go (one byte more than its size shows that
  // it grew meanwhile); anything else in doubling chunks, to the end.
  std::size_t capacity = kReadChunk;
  if (S_ISREG(status.st_mode)) {
    if (static_cast<std::uint64_t>(status.st_size) > kMaxContainerBytes) {
      return {ReadStatus::too_large, {}};
    }
    // A 5,000-byte file gets 5,001 bytes: the first read can take all 5,000, and the next still
    // has room for one and returns 0, so the buffer never doubles.
    capacity = static_cast<std::size_t>(status.st_size) + 1;
  }
  file.bytes.resize(capacity);
  std::size_t length = 0;
  for (;;) {
    // Room must remain before each read: a read of zero bytes returns 0, which would pass for the
    // end of the file.
    if (length == file.bytes.size()) file.bytes.resize(file.bytes.size() * 2);
    const ssize_t got = ::read(input.fd, file.bytes.data() + length, file.bytes.size() - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {ReadStatus::cannot_open, {}};
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
    // Checked on each round, since a pipe has no size to test beforehand and a regular file may
    // have grown.
    if (length > kMaxContainerBytes) return {ReadStatus::too_large, {}};
  }
  file.bytes.resize(length);
  return file;
}

void write_bitmap_file(const std::string& output_name, std::span<const std::uint8_t> bitmap) {
  Descriptor output{::open(output_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (output.fd < 0) throw ConversionError{file_create_error_message(output_name)};
  std::size_t written = 0;
  while (written < bitmap.size()) {
    const ssize_t put = ::write(output.fd, bitmap.data() + written, bitmap.size() - written);
    if (put < 0 && errno == EINTR) continue;
    // A write that takes nothing counts as a failure too, or the loop could spin forever.
    if (put <= 0) throw ConversionError{file_write_error_message(output_name)};
    written += static_cast<std::size_t>(put);
  }
  // Closed by hand because a delayed write error may only show here; the -1 then keeps the
  // destructor from closing a descriptor number that may already be reused.
  const int closed = ::close(output.fd);
  output.fd = -1;
  if (closed != 0) throw ConversionError{file_write_error_message(output_name)};
}

}  // namespace brelk

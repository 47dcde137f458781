// Reading a container whole (container_file.hpp).
#include "files/container_file.hpp"

#include <algorithm>
#include <cstdlib>

#include "container/limits.hpp"
#include "run/messages.hpp"

namespace brelk {

namespace {

struct InputCloser {
  const System& os;
  NativeFile input;
  ~InputCloser() { os.close(input); }
};

// Reads up to `most` bytes (fewer only at the end), going on after a signal.
std::size_t read_some(const System& os, NativeFile input, std::uint8_t* into, std::size_t most,
                      const Failure& cannot_read) {
  for (;;) {
    const std::ptrdiff_t got = os.read(input, into, most);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (got != kInterrupted) throw cannot_read;
  }
}

// Makes the block `capacity` bytes long, keeping what it holds. A large
// block grows in place where the system can (glibc remaps its pages), so the
// old and the new block are not both held.
void resize_block(ContainerBytes& container, std::size_t capacity) {
  if (capacity == 0) return;
  void* grown = std::realloc(container.data.get(), capacity);
  if (grown == nullptr) throw Failure{FailureKind::out_of_memory, {}};
  static_cast<void>(container.data.release());
  container.data.reset(static_cast<std::uint8_t*>(grown));
}

}  // namespace

ContainerBytes read_container(const System& os, const PictureFolder& folder,
                              const std::string& input_name, std::int64_t limit) {
  const Failure cannot_open{FailureKind::file_open, input_name};
  const Failure too_large{FailureKind::file_too_large, input_name};
  const NativeFile input = os.open_input(folder, input_name);
  if (input == kNoFile) throw cannot_open;
  const InputCloser closer{os, input};
  const std::int64_t size = os.size_of(input);
  if (size == kFailed) throw cannot_open;
  if (size > limit) throw too_large;
  const auto most = static_cast<std::size_t>(limit);

  // A regular file is read in one go into a block of its size; anything of
  // unknown length into a block that doubles, never past the limit.
  ContainerBytes container;
  std::size_t capacity = size >= 0 ? static_cast<std::size_t>(size) : std::min(kReadChunk, most);
  resize_block(container, capacity);
  for (;;) {
    if (container.size < capacity) {
      const std::size_t got = read_some(os, input, container.data.get() + container.size,
                                        capacity - container.size, cannot_open);
      if (got == 0) break;
      container.size += got;
      continue;
    }
    // The block is full: one byte more shows whether the input goes on (a
    // pipe, or a file that grew since its size was taken).
    std::uint8_t next = 0;
    if (read_some(os, input, &next, 1, cannot_open) == 0) break;
    if (container.size >= most) throw too_large;
    capacity = std::min(most, std::max(capacity * 2, kReadChunk));
    resize_block(container, capacity);
    container.data.get()[container.size++] = next;
  }
  // What a pipe's last doubling took beyond its end is given back.
  if (container.size != 0 && container.size < capacity) {
    if (void* fitted = std::realloc(container.data.get(), container.size)) {
      static_cast<void>(container.data.release());
      container.data.reset(static_cast<std::uint8_t*>(fitted));
    }
  }
  return container;
}

ContainerBytes read_container_file(const PictureFolder& folder, const std::string& input_name) {
  return read_container(this_system(), folder, input_name, kMaxContainerBytes);
}

ContainerBytes read_container_file(const std::string& input_name) {
  const PictureFolder folder = open_picture_folder(this_system(), input_name);
  return read_container_file(folder, input_name);
}

}  // namespace brelk

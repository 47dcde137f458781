// Reading a container whole into memory, within the container size limit,
// from a file, a pipe or a device, on every system.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "files/picture_file.hpp"
#include "files/system.hpp"

namespace brelk {

// A whole container in memory, in one block that grew in place while it was
// read (so a pipe costs its length once, not twice).
struct ContainerBytes {
  struct Free {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
  };
  std::unique_ptr<std::uint8_t, Free> data;
  std::size_t size = 0;
  std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
};

// The most one read asks for while the length of the input is unknown, and
// where the buffer of such an input starts.
inline constexpr std::size_t kReadChunk = std::size_t{1} << 20;

// Reads the whole container, at most `limit` bytes. Throws Failure file_open
// when it cannot be opened or read (missing, a folder, no permission),
// file_too_large past the limit, and out_of_memory once it is open but does
// not fit in memory; never std::bad_alloc. An input of unknown length (a
// pipe, a device) is read to its end, holding at most `limit` bytes, and is
// file_too_large as soon as one byte more comes. A named pipe without a
// writer waits in the open until one comes, as any reader of it does.
// `input_name` is a file of `folder`, opened before it (see open_input).
ContainerBytes read_container(const System& os, const PictureFolder& folder,
                              const std::string& input_name, std::int64_t limit);

// The same over this system's primitives, within kMaxContainerBytes.
ContainerBytes read_container_file(const PictureFolder& folder, const std::string& input_name);

// The same, its folder opened for it alone.
ContainerBytes read_container_file(const std::string& input_name);

}  // namespace brelk

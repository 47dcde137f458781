// Inside the file layer: the operating-system primitives that
// platform_posix.cpp and platform_windows.cpp supply, and the portable steps
// written once over them. The steps take the primitives as a record, so that
// a test can put a primitive of its own in (a close that fails, a create
// that plants a link at the very name it is asked for) and see what the
// steps make of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "driver/platform.hpp"

namespace brelk {

// Temporary picture names: the prefix, kRandomLetters letters and digits, the
// suffix, always kTemporaryNameLength bytes.
inline constexpr std::string_view kTemporaryPrefix = ".brelk-";
inline constexpr std::string_view kTemporarySuffix = ".tmp";
inline constexpr std::size_t kRandomLetters = 10;
inline constexpr std::size_t kTemporaryNameLength =
    kTemporaryPrefix.size() + kRandomLetters + kTemporarySuffix.size();

// The most one read asks for while the length of the input is unknown, and
// where the buffer of such an input starts.
inline constexpr std::size_t kReadChunk = std::size_t{1} << 20;

// What a read or write primitive returns besides a count of bytes.
inline constexpr std::ptrdiff_t kFailed = -1;
inline constexpr std::ptrdiff_t kInterrupted = -2;  // by a signal, before any byte: try again
inline constexpr std::ptrdiff_t kWouldBlock =
    -3;  // a non-blocking output is full: wait, then again

// What size_of returns for an input that is not a regular (disk) file.
inline constexpr std::int64_t kUnknownLength = -2;

enum class Created { file, name_taken, failed };

// None of them throws.
struct FilePrimitives {
  // Reading: opens for reading, kNoFile on failure.
  NativeFile (*open_input)(const std::string& name);
  // The size of a regular file, kUnknownLength for a pipe or a device,
  // kFailed when it cannot be told.
  std::int64_t (*size_of)(NativeFile input);
  // Reads up to `most` bytes: their count, 0 at the end, kFailed or kInterrupted.
  std::ptrdiff_t (*read)(NativeFile input, std::uint8_t* into, std::size_t most);

  // The pictures' folder: its name is the folder part of split_name.
  NativeFile (*open_folder)(const std::string& prefix);
  void (*close_folder)(NativeFile folder);
  // Creates `name` in the folder: a new file, never one that exists, never
  // through a link (name_taken when anything stands at the name).
  Created (*create_new)(const PictureFolder& folder, const char* name, NativeFile& file);
  // Writes up to `size` bytes: their count, kFailed, kInterrupted or kWouldBlock.
  std::ptrdiff_t (*write)(NativeFile file, const std::uint8_t* bytes, std::size_t size);
  // Waits until `file` can take bytes again after kWouldBlock.
  void (*wait_writable)(NativeFile file);
  bool (*close)(NativeFile file);
  // Renames `from` over `to`, both in the folder, replacing what stands at `to`.
  bool (*rename)(const PictureFolder& folder, const char* from, const std::string& to);
  void (*remove)(const PictureFolder& folder, const char* name);

  // Mixed into the temporary names, so that processes differ from the first name on.
  std::uint64_t (*process_id)();
};

// This system's primitives, from platform_posix.cpp or platform_windows.cpp.
namespace native {
NativeFile open_input(const std::string& name);
std::int64_t size_of(NativeFile input);
std::ptrdiff_t read(NativeFile input, std::uint8_t* into, std::size_t most);
NativeFile open_folder(const std::string& prefix);
void close_folder(NativeFile folder);
Created create_new(const PictureFolder& folder, const char* name, NativeFile& file);
std::ptrdiff_t write(NativeFile file, const std::uint8_t* bytes, std::size_t size);
void wait_writable(NativeFile file);
bool close(NativeFile file);
bool rename(const PictureFolder& folder, const char* from, const std::string& to);
void remove(const PictureFolder& folder, const char* name);
std::uint64_t process_id();
}  // namespace native

// The record of this system's primitives.
const FilePrimitives& native_primitives();

// The portable steps. read_container_file and write_picture_file are these
// over native_primitives(), with the limit
// kMaxContainerBytes.
ContainerBytes read_container(const FilePrimitives& os, const std::string& input_name,
                              std::int64_t limit);
void write_picture(const FilePrimitives& os, const PictureFolder& folder,
                   const std::string& output_name, std::span<const std::uint8_t> bitmap);
// Writes all of `bytes`, going on after a signal and waiting while a
// non-blocking file is full. False when a write fails or takes nothing.
bool write_all(const FilePrimitives& os, NativeFile file, std::span<const std::uint8_t> bytes);

}  // namespace brelk

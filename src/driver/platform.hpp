// The file and process layer: all that the library does with files and
// signals, behind one small interface. The steps are written once
// (container_file.cpp, picture_file.cpp, temporary_files.cpp) over a handful
// of operating-system primitives (file_layer.hpp) that platform_posix.cpp and
// platform_windows.cpp supply; nothing else in brelk touches the system.
//
// Names are UTF-8 strings everywhere in brelk; on Windows the primitives turn
// them into UTF-16 for the wide-character file interface.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brelk {

// How names separate folders: '/' alone, or on Windows '/' and '\' with a
// drive prefix such as "C:" belonging to the folder part.
enum class PathStyle { posix, windows };

#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::posix;
#endif

// A name cut into its folder part, up to and with the last separator (or a
// drive prefix "C:"), empty for the current folder, and its last component:
// "dir/x.bmp" gives "dir/" and "x.bmp", "/x" "/" and "x", "x" "" and "x".
struct NameParts {
  std::string_view folder;
  std::string_view last;
};
NameParts split_name(std::string_view name, PathStyle style = kNativePathStyle);

// Runs step(context) with every signal blocked in this thread, so that a
// thread it starts inherits that mask; on Windows simply runs it.
void with_all_signals_blocked(void (*step)(void*), void* context);

// A descriptor (POSIX) or a HANDLE (Windows); kNoFile for none.
using NativeFile = std::intptr_t;
inline constexpr NativeFile kNoFile = -1;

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

// Reads the whole container. Throws Failure file_open when it cannot be
// opened or read (missing, a folder, no permission), file_too_large past
// kMaxContainerBytes, and out_of_memory once it is open but does not fit in
// memory; never std::bad_alloc. An input of unknown length (a pipe, a
// device) is read to its end, holding at most kMaxContainerBytes, and is
// file_too_large as soon as one byte more comes. A named pipe without a
// writer waits in the open until one comes, as any reader of it does.
ContainerBytes read_container_file(const std::string& input_name);

// The folder the pictures of one run go into, opened once, so that every
// picture of the run lands in the folder that was there when the run began,
// whatever is renamed or replaced meanwhile. On Windows it is held open
// without delete sharing, so that it cannot be renamed or removed at all
// during the run.
struct PictureFolder {
  std::string prefix;  // the pictures' folder part (split_name), "" for the current one
  NativeFile handle =
      kNoFile;  // kNoFile: it could not be opened; each picture is file create error!
  PictureFolder() = default;
  PictureFolder(PictureFolder&& other) noexcept;
  PictureFolder& operator=(PictureFolder&&) = delete;
  PictureFolder(const PictureFolder&) = delete;
  ~PictureFolder();
};

// Opens the folder part of `name` (any name in that folder: the base name).
PictureFolder open_picture_folder(std::string_view name);

// Stores `bitmap` as the file `output_name` of `folder`, atomically: the
// bytes go to a new temporary file ".brelk-XXXXXXXXXX.tmp" in that folder
// (created exclusively, never through a link, with default permissions),
// which is renamed over the name only after the whole write and the close
// succeeded. Whatever stood at that name (an earlier picture, a link, a named
// pipe) is replaced, never written through; hard links to it keep the old
// file. Throws Failure file_create when the temporary file cannot be created
// or the rename fails (the name is a folder, say), file_write when a write or
// the close fails; either way the temporary file is removed and whatever
// stood at the name is left as it was. Any number of threads may store
// pictures at once; while one is stored, its temporary file is noted where
// the command's ending handler finds it.
void write_picture_file(const PictureFolder& folder, const std::string& output_name,
                        std::span<const std::uint8_t> bitmap);

// The same for one picture, its folder opened for it alone.
void write_picture_file(const std::string& output_name, std::span<const std::uint8_t> bitmap);

}  // namespace brelk

// The file and process layer: all that brelk does differently on Linux and
// on Windows, behind one small interface. platform_posix.cpp and
// platform_windows.cpp implement it; nothing else in brelk touches the
// operating system.
//
// Names are UTF-8 strings everywhere in brelk; on Windows this layer turns
// them into UTF-16 for the wide-character file interface.
#pragma once

#include <cstdint>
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

// Sets the process up once before anything else: standard output in binary
// mode, and the signal handling that keeps pictures whole. A file-size limit
// and a closed standard output make writes fail (file_write, and false from
// write_standard_output) instead of ending the process. An interrupt,
// terminate or hang-up signal (Ctrl+C, closing the console or session on
// Windows) removes the temporary file of a picture being written and then
// ends the process by that signal, so every picture on disk stays whole.
void prepare_process();

// The command-line arguments as UTF-8, the program name first.
std::vector<std::string> command_arguments(int argc, char** argv);

// Reads the whole container. Throws Failure file_open when it cannot be
// opened or read (missing, a folder, no permission), file_too_large past
// kMaxContainerBytes, and std::bad_alloc when it does not fit in memory. An
// input of unknown length (a pipe, a device) is read to the end or at most
// to kMaxContainerBytes + 1 bytes, without holding more than that.
std::vector<std::uint8_t> read_container_file(const std::string& input_name);

// Stores `bitmap` as the file `output_name`, atomically: the bytes go to a
// new temporary file in the same folder (created exclusively, never through
// a link, with default permissions), which is renamed over `output_name`
// only after the whole write and the close succeeded. Whatever stood at that
// name (an earlier picture, a link, a named pipe) is replaced, never written
// through; hard links to it keep the old file. Throws Failure file_create
// when the temporary file cannot be created or the rename fails (the name is
// a folder, say), file_write when a write or the close fails; either way the
// temporary file is removed and whatever stood at `output_name` is left as it
// was.
void write_picture_file(const std::string& output_name, std::span<const std::uint8_t> bitmap);

// Writes `text` to standard output in one write where the system allows
// (lines up to 4096 bytes are never split into a pipe or an appended file).
// False when that fails (a full disk, a closed pipe).
bool write_standard_output(std::string_view text);

}  // namespace brelk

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
// mode, and the signal handling that keeps pictures whole.
void prepare_process();

// The command-line arguments as UTF-8, the program name first.
std::vector<std::string> command_arguments(int argc, char** argv);

// Reads the whole container. Throws Failure file_open when it cannot be
// opened or read (missing, a folder, no permission), file_too_large past
// kMaxContainerBytes, and std::bad_alloc when it does not fit in memory.
std::vector<std::uint8_t> read_container_file(const std::string& input_name);

// Stores `bitmap` as the file `output_name`. Throws Failure file_create when
// the file cannot be created, file_write when a write or the close fails.
void write_picture_file(const std::string& output_name, std::span<const std::uint8_t> bitmap);

// Writes `text` to standard output in one write. False when that fails.
bool write_standard_output(std::string_view text);

}  // namespace brelk

// Reading the container and writing bitmaps to files, with every failure seen.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace brelk {

// File offsets in a container are signed 32-bit, so no larger container can
// be addressed.
inline constexpr std::uint64_t kMaxContainerBytes = 0x7FFFFFFF;

enum class ReadStatus { ok, cannot_open, too_large };

struct ContainerFile {
  ReadStatus status = ReadStatus::ok;
  std::vector<std::uint8_t> bytes;
};

// Reads the whole container. A file that cannot be opened or read (a missing
// file, a folder, no permission) is cannot_open.
ContainerFile read_container_file(const std::string& input_name);

// Creates or empties `output_name` and writes `bitmap` into it. Throws
// ConversionError with the create message when the file cannot be created,
// and with the write message when a write or the close fails.
void write_bitmap_file(const std::string& output_name, std::span<const std::uint8_t> bitmap);

}  // namespace brelk

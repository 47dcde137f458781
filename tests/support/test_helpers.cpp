/*
 * Supplies the tests with byte-level reading and cutting, a self-removing scratch folder and an
 * overlong packed stream.
 */
#include "support/test_helpers.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>

namespace brelk::testing {

// There is no bounds check: at + 3 must lie inside bytes. The bytes C2 05 00 00 read as 0x05C2,
// which is 1474.
std::uint32_t dword_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

Bytes cut(std::span<const std::uint8_t> bytes, std::size_t length) {
  const auto kept = bytes.first(std::min(length, bytes.size()));
  return Bytes(kept.begin(), kept.end());
}

TempFolder::TempFolder(const std::string& prefix) {
  std::random_device seed;
  std::mt19937_64 draw(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate = std::filesystem::temp_directory_path() /
                           (prefix + "-" + std::to_string(draw() % 1000000000));
    std::error_code error;
    // True only when this call made the folder; a name already taken gives false, so another is
    // drawn.
    if (std::filesystem::create_directory(candidate, error)) {
      path = candidate;
      return;
    }
  }
  std::fprintf(stderr, "cannot make a temporary folder\n");
  std::abort();
}

TempFolder::~TempFolder() {
  std::error_code error;
  // The error_code overload reports failure without throwing, since an exception leaving a
  // destructor ends the program.
  std::filesystem::remove_all(path, error);
}

StreamWriter page_overrun_stream(std::uint8_t first) {
  StreamWriter stream;
  put_literal(stream, first);
  // Distance 1 repeats the byte just written, so the literal has to come first.
  for (int i = 0; i < 600; ++i) put_long_copy(stream, 1, 34);
  return stream;
}

}  // namespace brelk::testing

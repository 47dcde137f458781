// Small helpers the tests share: reading little-endian fields, cutting a
// container short, a temporary folder, and a packed stream that overruns the
// page.
#pragma once

// BRELK_UNDER_SANITIZER: built with AddressSanitizer or ThreadSanitizer, whose
// run time needs more address space than the memory-limit tests leave.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BRELK_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BRELK_UNDER_SANITIZER 1
#endif
#endif

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "support/container_builder.hpp"

namespace brelk::testing {

// The little-endian 32-bit field at `at`.
std::uint32_t dword_at(std::span<const std::uint8_t> bytes, std::size_t at);

// The first `length` bytes (all of them when there are fewer).
Bytes cut(std::span<const std::uint8_t> bytes, std::size_t length);

// A new empty folder under the system's temporary folder, removed with all it
// holds when the record goes out of scope.
struct TempFolder {
  explicit TempFolder(const std::string& prefix = "brelk-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::filesystem::path path;
};

// A packed stream that never ends inside the page: the literal `first`, then
// 600 long copies of 34 bytes from distance 1 (20,401 bytes in all, past the
// 16,384 of the page), without an end marker; put_end adds one.
StreamWriter page_overrun_stream(std::uint8_t first);

}  // namespace brelk::testing

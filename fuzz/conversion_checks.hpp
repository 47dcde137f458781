// Runs whole conversions in memory and checks what must hold for every
// container, damaged or not. Shared by the fuzz harnesses, their replayer and
// the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace brelk::checks {

struct StoredBitmap {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

struct ConversionRun {
  std::vector<StoredBitmap> bitmaps;       // in the order they were stored
  std::optional<std::string> failure;      // the message of a failed run
};

// Converts `container` with base name "demo", keeping every bitmap in memory.
ConversionRun convert_in_memory(std::span<const std::uint8_t> container);

// Aborts with a description when a bitmap breaks the format's invariants:
// 1078 + width x height bytes, size field equal to the length, width a
// multiple of 4, names demo.bmp, demo1.bmp, ... in order, at most 100.
void check_conversion(const ConversionRun& run);

// Converts `container` twice and aborts when the runs differ or when
// check_conversion fails: the one check the conversion fuzzer makes.
void check_container(std::span<const std::uint8_t> container);

// Aborts when decode_page writes outside the page or differs from the
// byte-by-byte reference decoder, from two different earlier page contents.
void check_page_decoding(std::span<const std::uint8_t> stream);

}  // namespace brelk::checks

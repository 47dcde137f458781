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

// Canvases up to 1024 x 1024 keep every fuzz input fast; larger ones take the
// refusal path, which the tests of the limit cover at full size.
inline constexpr std::int64_t kFuzzCanvasPixels = std::int64_t{1} << 20;

struct StoredBitmap {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

struct ConversionRun {
  std::vector<StoredBitmap> bitmaps;   // in the order they were stored
  std::optional<std::string> failure;  // the message of a failed run
};

// Converts `container` with base name "demo", keeping every bitmap in memory.
// `max_canvas_pixels` lowers the canvas limit (0: the command's own limit);
// `reuse_pages` false loads every page the plain way.
ConversionRun convert_in_memory(std::span<const std::uint8_t> container,
                                std::int64_t max_canvas_pixels = 0, bool reuse_pages = true);

// Aborts with a description when a bitmap breaks the format's invariants:
// 1078 + width x height bytes, size field equal to the length, width a
// multiple of 4, names demo.bmp, demo1.bmp, ... in order, at most 100.
void check_conversion(const ConversionRun& run);

// Converts `container` twice, with page reuse and the plain way, and aborts
// when the runs differ or when check_conversion fails: the one check the
// conversion fuzzer makes.
void check_container(std::span<const std::uint8_t> container, std::int64_t max_canvas_pixels = 0);

// Aborts when decode_page writes outside the page or differs from the
// byte-by-byte reference decoder, from two different earlier page contents.
void check_page_decoding(std::span<const std::uint8_t> stream);

}  // namespace brelk::checks

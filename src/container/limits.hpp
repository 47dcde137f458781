// Every limit brelk sets on what a container may ask for, in one place.
//
// The container's own rules (100 frames, 16 table addresses, 128 x 128
// pages) live in layout.hpp; these are the bounds that keep a damaged or
// hostile container from costing more than a real one. convert_container
// enforces them for every caller; ConversionOptions may only lower them.
#pragma once

#include <cstdint>

namespace brelk {

// File offsets are signed 32-bit, so no larger container can be addressed.
inline constexpr std::int64_t kMaxContainerBytes = 0x7FFFFFFF;

// Largest canvas converted, in pixels: 16384 x 16384, a 256 MiB bitmap at
// one byte a pixel.
inline constexpr std::int64_t kMaxCanvasPixels = std::int64_t{1} << 28;

}  // namespace brelk

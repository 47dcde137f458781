// The inner loop of the compositing: rows of a piece onto the canvas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "container/layout.hpp"

namespace brelk {

// Copies the non-zero bytes of `rows` rows of `count` page bytes onto the
// canvas; a 0 leaves the canvas byte. Row r reads from `from` + r x 128 (the
// page's stride) and writes to `to` - r x `width` (the canvas row stored
// before, as the frame's rows are stored bottom first).
//
// row_blend.cpp is the portable loop; on x86 processors row_blend_x86.cpp
// builds the same loop for AVX2 as well, and one of AVX-512 masked stores,
// and takes the newest the processor has; for WebAssembly row_blend_wasm.cpp
// uses SIMD128 (src/sources.txt says which each build takes). All give the
// same bytes.
void blend_rows(const std::uint8_t* from, std::uint8_t* to, std::size_t count, std::size_t rows,
                std::size_t width);

// The row blends this build has and this processor runs, the one
// blend_rows takes last: the tests compare them byte for byte.
using RowBlend = void (*)(const std::uint8_t* from, std::uint8_t* to, std::size_t count,
                          std::size_t rows, std::size_t width);
struct RowBlendVariant {
  const char* name;
  RowBlend blend;
};
std::span<const RowBlendVariant> row_blend_variants();

// The loop itself, written as a select so that it compiles to vector blends
// for whatever instruction set the function it is inlined into targets.
[[gnu::always_inline]] inline void blend_indices(const std::uint8_t* from, std::uint8_t* to,
                                                 std::size_t count, std::size_t rows,
                                                 std::size_t width) {
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t* source = from + r * static_cast<std::size_t>(kPageSide);
    std::uint8_t* target = to - r * width;
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint8_t index = source[k];
      target[k] = index != 0 ? index : target[k];
    }
  }
}

}  // namespace brelk

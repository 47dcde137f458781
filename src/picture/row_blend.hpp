// The inner loop of the compositing: one row of a piece onto the canvas.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brelk {

// Copies the non-zero bytes of `from` onto `to`; a 0 leaves the canvas byte.
// row_blend.cpp is the portable loop; on x86 processors row_blend_x86.cpp
// builds the same loop for AVX2 as well and takes it where the processor
// has it. Both give the same bytes.
void blend_row(const std::uint8_t* from, std::uint8_t* to, std::size_t count);

// The loop itself, written as a select so that it compiles to vector blends
// for whatever instruction set the function it is inlined into targets.
[[gnu::always_inline]] inline void blend_indices(const std::uint8_t* from, std::uint8_t* to,
                                                 std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint8_t index = from[k];
    to[k] = index != 0 ? index : to[k];
  }
}

}  // namespace brelk

// The row blend for WebAssembly: 16 bytes at a time with SIMD128 (which
// every current browser runs), the portable loop for the rest of each row.
// clang's WebAssembly cost model does not vectorise the portable loop by
// itself.
#include <wasm_simd128.h>

#include "picture/row_blend.hpp"

namespace brelk {

void blend_rows(const std::uint8_t* from, std::uint8_t* to, std::size_t count, std::size_t rows,
                std::size_t width) {
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t* source = from + r * static_cast<std::size_t>(kPageSide);
    std::uint8_t* target = to - r * width;
    std::size_t k = 0;
    for (; k + 16 <= count; k += 16) {
      const v128_t indices = wasm_v128_load(source + k);
      const v128_t canvas = wasm_v128_load(target + k);
      const v128_t transparent = wasm_i8x16_eq(indices, wasm_i8x16_splat(0));
      wasm_v128_store(target + k, wasm_v128_bitselect(canvas, indices, transparent));
    }
    blend_indices(source + k, target + k, count - k, 1, width);
  }
}

std::span<const RowBlendVariant> row_blend_variants() {
  static constexpr RowBlendVariant kVariants[] = {{"simd128", blend_rows}};
  return kVariants;
}

}  // namespace brelk

// The row blend for WebAssembly: 16 bytes at a time with SIMD128 (which
// every current browser runs), the portable loop for the rest. clang's
// WebAssembly cost model does not vectorise the portable loop by itself.
#include <wasm_simd128.h>

#include "picture/row_blend.hpp"

namespace brelk {

void blend_row(const std::uint8_t* from, std::uint8_t* to, std::size_t count) {
  std::size_t k = 0;
  for (; k + 16 <= count; k += 16) {
    const v128_t indices = wasm_v128_load(from + k);
    const v128_t canvas = wasm_v128_load(to + k);
    const v128_t transparent = wasm_i8x16_eq(indices, wasm_i8x16_splat(0));
    wasm_v128_store(to + k, wasm_v128_bitselect(canvas, indices, transparent));
  }
  blend_indices(from + k, to + k, count - k);
}

}  // namespace brelk

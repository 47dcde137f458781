// The portable row blend, for processors without one of their own (row_blend.hpp).
#include "picture/row_blend.hpp"

namespace brelk {

void blend_rows(const std::uint8_t* from, std::uint8_t* to, std::size_t count, std::size_t rows,
                std::size_t width) {
  blend_indices(from, to, count, rows, width);
}

std::span<const RowBlendVariant> row_blend_variants() {
  static constexpr RowBlendVariant kVariants[] = {{"portable", blend_rows}};
  return kVariants;
}

}  // namespace brelk

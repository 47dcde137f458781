#include "picture/row_blend.hpp"

namespace brelk {

void blend_row(const std::uint8_t* from, std::uint8_t* to, std::size_t count) {
  blend_indices(from, to, count);
}

}  // namespace brelk

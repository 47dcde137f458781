// The row blend on x86: the portable loop built twice, for the baseline
// instruction set and for AVX2, and the AVX2 one taken when the processor
// has it. The choice is made on first use (no load-time resolver), so it
// works on every x86 system, Windows included, and under the sanitizers.
#include "picture/row_blend.hpp"

namespace brelk {

namespace {

using BlendRow = void (*)(const std::uint8_t*, std::uint8_t*, std::size_t);

void blend_row_baseline(const std::uint8_t* from, std::uint8_t* to, std::size_t count) {
  blend_indices(from, to, count);
}

__attribute__((target("avx2"))) void blend_row_avx2(const std::uint8_t* from, std::uint8_t* to,
                                                    std::size_t count) {
  blend_indices(from, to, count);
}

BlendRow chosen_blend() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? blend_row_avx2 : blend_row_baseline;
}

}  // namespace

void blend_row(const std::uint8_t* from, std::uint8_t* to, std::size_t count) {
  static const BlendRow blend = chosen_blend();
  blend(from, to, count);
}

}  // namespace brelk

// The row blend on x86: the portable loop built twice, for the baseline
// instruction set and for AVX2, and the AVX2 one taken when the processor
// has it. The choice is made on first use (no load-time resolver), so it
// works on every x86 system, Windows included, and under the sanitizers.
#include "picture/row_blend.hpp"

namespace brelk {

namespace {

void blend_rows_baseline(const std::uint8_t* from, std::uint8_t* to, std::size_t count,
                         std::size_t rows, std::size_t width) {
  blend_indices(from, to, count, rows, width);
}

__attribute__((target("avx2"))) void blend_rows_avx2(const std::uint8_t* from, std::uint8_t* to,
                                                     std::size_t count, std::size_t rows,
                                                     std::size_t width) {
  blend_indices(from, to, count, rows, width);
}

bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

}  // namespace

std::span<const RowBlendVariant> row_blend_variants() {
  static constexpr RowBlendVariant kBoth[] = {{"baseline", blend_rows_baseline},
                                              {"avx2", blend_rows_avx2}};
  static const std::span<const RowBlendVariant> variants =
      has_avx2() ? std::span<const RowBlendVariant>(kBoth) : std::span(kBoth).first(1);
  return variants;
}

void blend_rows(const std::uint8_t* from, std::uint8_t* to, std::size_t count, std::size_t rows,
                std::size_t width) {
  static const RowBlend blend = row_blend_variants().back().blend;
  blend(from, to, count, rows, width);
}

}  // namespace brelk

// The row blend on x86: the portable loop built twice, for the baseline
// instruction set and for AVX2, and a loop of AVX-512 masked stores; the
// newest the processor has is taken. The choice is made on first use (no
// load-time resolver), so it works on every x86 system, Windows included,
// and under the sanitizers.
#include <immintrin.h>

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

// 64 page bytes at a time: the mask of the non-zero ones is the mask of
// the store, so the canvas is written where the page is not transparent and
// never read. The last few bytes of a row take a shorter mask, and a masked
// load reads no byte past the row.
__attribute__((target("avx512f,avx512bw"))) void blend_rows_avx512(const std::uint8_t* from,
                                                                   std::uint8_t* to,
                                                                   std::size_t count,
                                                                   std::size_t rows,
                                                                   std::size_t width) {
  const std::size_t whole = count - count % 64;
  const __mmask64 tail = count % 64 == 0 ? 0 : ~__mmask64{0} >> (64 - count % 64);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t* source = from + r * static_cast<std::size_t>(kPageSide);
    std::uint8_t* target = to - r * width;
    for (std::size_t k = 0; k < whole; k += 64) {
      const __m512i bytes = _mm512_loadu_si512(source + k);
      _mm512_mask_storeu_epi8(target + k, _mm512_test_epi8_mask(bytes, bytes), bytes);
    }
    if (tail != 0) {
      const __m512i bytes = _mm512_maskz_loadu_epi8(tail, source + whole);
      _mm512_mask_storeu_epi8(target + whole, _mm512_test_epi8_mask(bytes, bytes), bytes);
    }
  }
}

// How many of the blends below this processor runs, each needing the one
// before it as well.
std::size_t usable_blends() {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) return 1;
  if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw")) return 2;
  return 3;
}

}  // namespace

std::span<const RowBlendVariant> row_blend_variants() {
  static constexpr RowBlendVariant kAll[] = {
      {"baseline", blend_rows_baseline}, {"avx2", blend_rows_avx2}, {"avx512", blend_rows_avx512}};
  static const std::size_t usable = usable_blends();
  return std::span<const RowBlendVariant>(kAll).first(usable);
}

void blend_rows(const std::uint8_t* from, std::uint8_t* to, std::size_t count, std::size_t rows,
                std::size_t width) {
  static const RowBlend blend = row_blend_variants().back().blend;
  blend(from, to, count, rows, width);
}

}  // namespace brelk

// libFuzzer harness: decode_page on any stream, against the reference decoder.
#include <cstddef>
#include <cstdint>

#include "support/conversion_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brelk::checks::check_page_decoding({data, size});
  return 0;
}

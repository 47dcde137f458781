// libFuzzer harness: a whole conversion of a container held in memory.
#include <cstddef>
#include <cstdint>

#include "support/conversion_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brelk::checks::check_container({data, size}, brelk::checks::kFuzzCanvasPixels);
  return 0;
}

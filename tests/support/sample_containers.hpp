// Whole containers for the example, the benchmarks and the fuzz seeds.
#pragma once

#include <string>
#include <vector>

#include "support/container_builder.hpp"

namespace brelk::testing {

// The bundled example: five frames from a packed sprite page, a raw tile page
// and a packed star page, two palettes, an address-list and another entry.
Bytes demo_container();

// 100 frames; frame f holds 8 x scale pieces of 128 x 128 (two layers on a
// square canvas of 2 x scale tiles), from 24 packed and 8 raw pages. Every
// tenth frame of a scale-4 container is 768 x 768 with 72 pieces.
Bytes bench_container(int scale);

// 100 frames of one 16 x 16 piece each.
Bytes small_frames_container();

struct NamedBytes {
  std::string name;
  Bytes bytes;
};

// Valid containers of several shapes, then every damaged container of
// damaged_containers.hpp.
std::vector<NamedBytes> conversion_seeds();
// Packed streams of every token kind, whole and damaged.
std::vector<NamedBytes> page_decoder_seeds();

}  // namespace brelk::testing

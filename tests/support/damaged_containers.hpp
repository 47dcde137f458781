// The one table of damaged containers: each row names a kind of damage, builds
// a container with it, and says exactly what `brelk demo` prints, the status
// it ends with and the bitmaps it leaves beside demo.cvt.
//
// The command tests run every row, the fuzz seeds are the rows' containers
// (make_container seeds), and the real-decoder check opens what brelk makes
// of each (make_container damaged).
#pragma once

#include <string>
#include <vector>

#include "support/container_builder.hpp"

namespace brelk::testing {

// The container every row damages: three frames from a packed page (block 0)
// with palettes in block 1. Frame 0 is one 64 x 32 piece, frame 1 one
// 128 x 128 piece shifted left by 3, frame 2 two overlapping 10 x 10 pieces.
ContainerPlan three_frames_plan();

struct DamagedContainer {
  std::string name;    // a file name: the fuzz seed's, the decoder check's
  std::string damage;  // what is wrong with the container
  Bytes container;
  // What `brelk demo` does with it as demo.cvt.
  std::string output;
  int status = 0;
  std::vector<std::string> bitmaps;  // the files written beside demo.cvt, in frame order
};

std::vector<DamagedContainer> damaged_containers();

}  // namespace brelk::testing

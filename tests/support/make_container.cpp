// Writes the containers this project ships or measures with, all made by the
// test container builder:
//   make_container demo OUT.cvt           the bundled example
//   make_container bench OUT.cvt SCALE    100 frames of 8 x SCALE pieces
//   make_container bench-small OUT.cvt    100 tiny frames
//   make_container seeds CONVERSION_DIR PAGE_DECODER_DIR   fuzz seed corpora
//   make_container damaged DIR            the damaged containers, as DIR/NAME.cvt
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/container_builder.hpp"
#include "support/damaged_containers.hpp"
#include "support/sample_containers.hpp"

namespace {

using namespace brelk::testing;

void write_seeds(const std::string& conversion_dir, const std::string& decoder_dir) {
  std::filesystem::create_directories(conversion_dir);
  std::filesystem::create_directories(decoder_dir);
  for (const NamedBytes& seed : conversion_seeds()) {
    write_file(conversion_dir + "/" + seed.name, seed.bytes);
  }
  for (const NamedBytes& seed : page_decoder_seeds()) {
    write_file(decoder_dir + "/" + seed.name, seed.bytes);
  }
}

void write_damaged(const std::string& folder) {
  std::filesystem::create_directories(folder);
  for (const DamagedContainer& damaged : damaged_containers()) {
    write_file(folder + "/" + damaged.name + ".cvt", damaged.container);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "demo" && argc == 3) {
    write_file(argv[2], demo_container());
  } else if (mode == "bench" && argc == 4) {
    write_file(argv[2], bench_container(std::atoi(argv[3])));
  } else if (mode == "bench-small" && argc == 3) {
    write_file(argv[2], small_frames_container());
  } else if (mode == "seeds" && argc == 4) {
    write_seeds(argv[2], argv[3]);
  } else if (mode == "damaged" && argc == 3) {
    write_damaged(argv[2]);
  } else {
    std::fprintf(stderr,
                 "usage: make_container demo OUT | bench OUT SCALE | bench-small OUT |"
                 " seeds CONVERSION_DIR PAGE_DECODER_DIR | damaged DIR\n");
    return 2;
  }
  return 0;
}

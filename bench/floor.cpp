// The floor a whole run is measured against: reads the container the same way
// brelk does, then writes files of the given names and sizes from memory the
// same way too (each a temporary file renamed into place). Nothing is decoded
// or drawn.
//   floor CONTAINER MANIFEST      (MANIFEST: one "NAME SIZE" line per file)
#include <cstdio>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "files/container_file.hpp"
#include "files/picture_file.hpp"
#include "run/messages.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: floor CONTAINER MANIFEST\n");
    return 2;
  }
  try {
    brelk::read_container_file(argv[1]);
  } catch (const brelk::Failure&) {
    return 1;
  }
  std::ifstream manifest(argv[2]);
  std::vector<std::pair<std::string, std::size_t>> files;
  std::string name;
  std::size_t size = 0;
  std::size_t largest = 0;
  while (manifest >> name >> size) {
    files.emplace_back(name, size);
    largest = size > largest ? size : largest;
  }
  const std::vector<std::uint8_t> bytes(largest, 0);
  try {
    for (const auto& [file, length] : files) {
      brelk::store_picture_file(file, std::span(bytes).first(length));
    }
  } catch (const brelk::Failure&) {
    return 1;
  }
  return 0;
}

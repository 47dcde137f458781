// Replays fuzz inputs under plain CTest: every file of the given folders
// (but .md notes and hidden files) goes through the same checks as in the fuzz
// harnesses; a broken check aborts, and a folder holding no input fails.
//   brelk_replay conversion|page_decoder FOLDER...
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/container_builder.hpp"
#include "support/conversion_checks.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: brelk_replay conversion|page_decoder FOLDER...\n");
    return 2;
  }
  const std::string harness = argv[1];
  if (harness != "conversion" && harness != "page_decoder") {
    std::fprintf(stderr, "unknown harness %s\n", harness.c_str());
    return 2;
  }
  std::vector<std::filesystem::path> files;
  for (int i = 2; i < argc; ++i) {
    const std::size_t before = files.size();
    for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && name[0] != '.' && entry.path().extension() != ".md") {
        files.push_back(entry.path());
      }
    }
    // A folder without inputs checks nothing: a wrong path or lost files.
    if (files.size() == before) {
      std::fprintf(stderr, "no input in %s\n", argv[i]);
      return 1;
    }
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    const auto bytes = brelk::testing::read_file(file.string());
    if (harness == "conversion") {
      brelk::checks::check_container(bytes, brelk::checks::kFuzzCanvasPixels);
    } else {
      brelk::checks::check_page_decoding(bytes);
    }
  }
  std::printf("%zu inputs replayed\n", files.size());
  return 0;
}

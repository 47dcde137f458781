// brelk: converts one .cvt container into one 8-bit BMP per frame.
//
// The only place that prints and ends the process. Every message goes to
// standard output; once the container is open, the line "NAME.cvt:" is ended
// either by a line break (status 0) or by one error message (status 1).
#include <cstdio>
#include <new>
#include <string>

#include "driver/conversion.hpp"
#include "driver/files.hpp"
#include "driver/output_names.hpp"

namespace {

void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    print("brelk [file].cvt\n");
    return 1;
  }
  try {
    const std::string base_name = brelk::base_name_of(argv[1]);
    const std::string input_name = brelk::input_name_of(base_name);
    const brelk::ContainerFile container = brelk::read_container_file(input_name);
    if (container.status == brelk::ReadStatus::too_large) {
      print("file too large![" + input_name + "]\n");
      return 1;
    }
    if (container.status != brelk::ReadStatus::ok) {
      print("file open error![" + input_name + "]\n");
      return 1;
    }
    print(input_name + ":");
    std::fflush(stdout);
    try {
      brelk::convert_container(container.bytes, base_name, brelk::write_bitmap_file);
    } catch (const brelk::ConversionError& failure) {
      print(failure.message);
      return 1;
    }
  } catch (const std::bad_alloc&) {
    // Also before the name line, when the container itself does not fit.
    print("out of memory.\n");
    return 1;
  }
  print("\n");
  return 0;
}

// Loads a bitmap with stb_image, as many games and tools do, asking for
// three channels, and prints its size, the channels in the file as stb_image
// reports them and every pixel's colour (see rgb_output.hpp).
//   read_with_stb_image BITMAP
#include <stb_image.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "rgb_output.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_with_stb_image BITMAP\n");
    return brelk::decoders::usage_status;
  }
  int width = 0;
  int height = 0;
  int channels_in_file = 0;
  stbi_uc* pixels = stbi_load(argv[1], &width, &height, &channels_in_file, 3);
  if (pixels == nullptr) {
    return brelk::decoders::refused("stbi_load", stbi_failure_reason());
  }
  const int status = brelk::decoders::print_rgb(
      width, height, "channels=" + std::to_string(channels_in_file), [&](int x, int y) {
        const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                static_cast<std::size_t>(x)) *
                               3;
        return std::array<std::uint8_t, 3>{pixels[at], pixels[at + 1], pixels[at + 2]};
      });
  stbi_image_free(pixels);
  return status;
}

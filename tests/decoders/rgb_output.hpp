// What every decoder program prints for a bitmap it read: one line
// "WIDTH HEIGHT FORMAT", then WIDTH x HEIGHT x 3 bytes of red, green and blue,
// rows top first. A bitmap the decoder refuses gives exit status 3 and the
// decoder's reason on standard error, so a refusal is told apart from a crash.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace brelk::decoders {

inline constexpr int refused_status = 3;
inline constexpr int usage_status = 2;

// Reads pixel (x, y) of a decoded picture as red, green, blue.
template <typename PixelAt>
int print_rgb(int width, int height, const std::string& format, PixelAt pixel_at) {
  std::printf("%d %d %s\n", width, height, format.c_str());
  std::string row(static_cast<std::size_t>(width) * 3, '\0');
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto rgb = pixel_at(x, y);
      const auto at = static_cast<std::size_t>(x) * 3;
      row[at] = static_cast<char>(rgb[0]);
      row[at + 1] = static_cast<char>(rgb[1]);
      row[at + 2] = static_cast<char>(rgb[2]);
    }
    if (std::fwrite(row.data(), 1, row.size(), stdout) != row.size()) {
      return 1;
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

inline int refused(const char* decoder, const char* reason) {
  std::fprintf(stderr, "%s refuses the bitmap: %s\n", decoder, reason);
  return refused_status;
}

}  // namespace brelk::decoders

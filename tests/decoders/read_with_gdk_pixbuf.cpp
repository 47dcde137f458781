// Loads a bitmap with GdkPixbuf, as desktop viewers and toolkits do, and
// prints its size, channel count and alpha, and every pixel's colour (see
// rgb_output.hpp).
//   read_with_gdk_pixbuf BITMAP
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "rgb_output.hpp"

// Decodes the file named by the single argument and passes print_rgb a callback that looks up each
// pixel in the pixbuf's own buffer. The exit status is usage_status for a wrong argument count,
// what refused returns when no pixbuf comes back, and otherwise print_rgb's result.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_with_gdk_pixbuf BITMAP\n");
    return brelk::decoders::usage_status;
  }
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(argv[1], &error);
  if (pixbuf == nullptr) {
    const int status = brelk::decoders::refused("gdk_pixbuf_new_from_file",
                                                error != nullptr ? error->message : "no reason");
    // Cleared only after refused has printed, because the message belongs to the error.
    g_clear_error(&error);
    return status;
  }
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  const std::string format =
      "channels=" + std::to_string(channels) + (gdk_pixbuf_get_has_alpha(pixbuf) ? ",alpha" : "");
  const int status = brelk::decoders::print_rgb(
      gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), format, [&](int x, int y) {
        // Rows may be padded, so y steps by stride: with stride 12 and 3 channels, pixel (1, 2)
        // starts at 27.
        const std::size_t at = static_cast<std::size_t>(y) * stride +
                               static_cast<std::size_t>(x) * static_cast<std::size_t>(channels);
        return std::array<std::uint8_t, 3>{pixels[at], pixels[at + 1], pixels[at + 2]};
      });
  g_object_unref(pixbuf);
  return status;
}

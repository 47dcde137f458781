// Loads a bitmap with SDL2's SDL_LoadBMP, as games do, and prints its size,
// SDL's pixel format and every pixel's colour through the surface's palette
// (see rgb_output.hpp).
//   read_with_sdl2 BITMAP
#include <SDL.h>

#include <array>
#include <cstdint>
#include <cstdio>

#include "rgb_output.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_with_sdl2 BITMAP\n");
    return brelk::decoders::usage_status;
  }
  SDL_Surface* surface = SDL_LoadBMP(argv[1]);
  if (surface == nullptr) {
    return brelk::decoders::refused("SDL_LoadBMP", SDL_GetError());
  }
  const SDL_PixelFormat* format = surface->format;
  int status = 1;
  if (format->BytesPerPixel != 1 || format->palette == nullptr) {
    // Only palette surfaces are expected; report the format and no pixels.
    std::printf("%d %d %s\n", surface->w, surface->h, SDL_GetPixelFormatName(format->format));
    status = 0;
  } else if (SDL_LockSurface(surface) == 0) {
    const auto* pixels = static_cast<const std::uint8_t*>(surface->pixels);
    const SDL_Palette* palette = format->palette;
    status = brelk::decoders::print_rgb(
        surface->w, surface->h, SDL_GetPixelFormatName(format->format), [&](int x, int y) {
          const std::uint8_t index = pixels[y * surface->pitch + x];
          if (index >= palette->ncolors) {
            return std::array<std::uint8_t, 3>{0, 0, 0};
          }
          const SDL_Color colour = palette->colors[index];
          return std::array<std::uint8_t, 3>{colour.r, colour.g, colour.b};
        });
    SDL_UnlockSurface(surface);
  }
  SDL_FreeSurface(surface);
  return status;
}

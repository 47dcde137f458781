// The frame's palette: 256 colour words read from the palette block its
// first piece names.
#pragma once

#include <array>
#include <cstdint>

#include "container/byte_reader.hpp"
#include "container/layout.hpp"

namespace brelk {

// 256 colour words: bits 0-4 red, 5-9 green, 10-14 blue, bit 15 ignored.
// All 0 when the run starts; a short read keeps what the last frame left.
struct Palette {
  std::array<std::uint16_t, kPaletteColours> colours{};
};

// Reads palette `palette_number` (signed: a negative one lies before the
// block) of the first piece's palette block. Bytes the container does not
// supply keep what the palette held.
void read_frame_palette(ByteReader& input, const PieceRecord& first_piece, Palette& palette);

}  // namespace brelk

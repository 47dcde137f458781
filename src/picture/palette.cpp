// The frame's palette from its first piece's block (palette.hpp).
#include "picture/palette.hpp"

namespace brelk {

void read_frame_palette(ByteReader& input, const PieceRecord& first_piece, Palette& palette) {
  // Widened to 64 bits before the sum, so a negative palette number steps back from the block's
  // offset without wrapping.
  seek(input, std::int64_t{first_piece.palette_offset} +
                  kPaletteBytes * first_piece.palette_number + kPaletteBlockHead);
  const auto supplied = read_block(input, kPaletteBytes);
  // Words are low byte first. If 3 bytes are supplied, colour 0 is replaced and colour 1 gets a
  // new low byte only.
  for (std::size_t at = 0; at < supplied.size(); ++at) {
    std::uint16_t& colour = palette.colours[at / 2];
    colour = at % 2 == 0 ? static_cast<std::uint16_t>((colour & 0xFF00) | supplied[at])
                         : static_cast<std::uint16_t>((colour & 0x00FF) | (supplied[at] << 8));
  }
}

}  // namespace brelk

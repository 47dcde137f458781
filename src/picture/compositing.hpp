// Drawing each piece's non-zero page pixels onto the frame's canvas.
#pragma once

#include <cstdint>
#include <span>

#include "container/layout.hpp"
#include "container/page_store.hpp"

namespace brelk {

// Draws the pieces in table order onto the canvas (`width` x `height` pixel
// indices, bottom row first), leaving every pixel whose page byte is 0.
// Returns false as soon as a piece's page block has a bad block ID; the
// pieces before it stay drawn.
bool draw_pieces(std::span<std::uint8_t> canvas, std::int32_t width, std::int32_t height,
                 std::span<const PieceRecord> pieces, std::span<const std::uint8_t> container,
                 PageStore& pages);

// Draws one piece from a page already loaded. Page bytes outside the page
// ((v + j) x 128 + u + k below 0 or past 16,383) are transparent, and only
// the part on the canvas is drawn.
void draw_piece(std::span<std::uint8_t> canvas, std::int32_t width, std::int32_t height,
                const PieceRecord& piece, PageView page);

// The drawing work of a frame: how many canvas pixels draw_pieces visits for
// these pieces on a `width` x `height` canvas, counting only what lies in the
// page and on the canvas (every piece counted, as if no block ID were bad).
// It costs a few steps per visited row, not per pixel.
std::int64_t drawing_work(std::int32_t width, std::int32_t height,
                          std::span<const PieceRecord> pieces);

}  // namespace brelk

// Loading each piece's page and drawing its non-zero pixels onto the canvas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "container/entry_walk.hpp"
#include "container/page_decoder.hpp"

namespace brelk {

inline constexpr int kRawPageId = 2;
inline constexpr int kPackedPageId = 3;
inline constexpr std::int64_t kPageBlockHead = 12;

// Pages kept whole for reuse: 128 x 16 KiB = 2 MiB.
inline constexpr std::size_t kPageCacheSlots = 128;

// Thrown by load_page for a page block whose ID is neither 2 nor 3.
struct BadBlockId {};

// The run's page buffer and what is known about its content.
//
// Loading a page overwrites the buffer from byte 0 and keeps the rest, so a
// page's result can depend on what earlier pages left. Two loads are skipped
// without changing what any piece sees:
// - a page that overwrites all 16,384 bytes from the container alone (a raw
//   page supplied in full, or a packed page that fills the page with no
//   distance-0 copy) gives the same bytes whatever came before, so it is
//   shown straight from the container or from a cache of decoded pages;
// - loading the page that was loaded last changes nothing, since every byte a
//   page keeps from before already holds what this page kept last time.
// `current` is what the buffer holds; it is copied into `buffer` only when a
// page that depends on the earlier content is loaded on top of it.
struct PageStore {
  PageBuffer buffer;
  const std::uint8_t* current = buffer.bytes.data();
  std::int64_t last_page_offset = -1;        // file offset of the page last loaded; -1: none
  std::vector<std::int64_t> cached_offsets;  // page offset of each cache slot
  std::vector<std::unique_ptr<PageBuffer>> cached_pages;
  std::size_t next_slot = 0;  // slot reused next once the cache is full
  bool reuse = true;          // false: every load reads or decodes into `buffer`

  PageStore() = default;
  PageStore(const PageStore&) = delete;
  PageStore& operator=(const PageStore&) = delete;
};

// Loads the page block at `page_offset` and returns its 16,384 page bytes.
// Throws BadBlockId when the block ID is neither 2 nor 3 (also when the
// container ends before the ID or the offset is negative).
std::span<const std::uint8_t, kPageBytes> load_page(std::span<const std::uint8_t> container,
                                                    std::int32_t page_offset, PageStore& pages);

// The same load without any reuse: every page read or decoded into the buffer.
std::span<const std::uint8_t, kPageBytes> load_page_plain(std::span<const std::uint8_t> container,
                                                          std::int32_t page_offset,
                                                          PageBuffer& buffer);

// Draws the pieces in table order onto the canvas (`width` x `height` pixel
// indices, bottom row first), leaving every pixel whose page byte is 0.
// Stops with BadBlockId as soon as a piece's page has a bad block ID; the
// pieces before it stay drawn.
void draw_pieces(std::span<std::uint8_t> canvas, std::int32_t width, std::int32_t height,
                 std::span<const PieceRecord> pieces, std::span<const std::uint8_t> container,
                 PageStore& pages);

// Draws one piece from a page already loaded.
void draw_piece(std::span<std::uint8_t> canvas, std::int32_t width, std::int32_t height,
                const PieceRecord& piece, std::span<const std::uint8_t, kPageBytes> page);

}  // namespace brelk

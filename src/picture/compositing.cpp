#include "picture/compositing.hpp"

#include <algorithm>
#include <cstring>

#include "container/byte_reader.hpp"

namespace brelk {

namespace {

// Floor division for the row bounds of a piece (the divisor is positive).
std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  return quotient * divisor > value ? quotient - 1 : quotient;
}

// Copies the non-zero bytes of `from` onto `to`; a 0 leaves the canvas byte.
// Written as a select so that it compiles to vector blends; built for AVX2
// as well, chosen when the processor has it.
#if BRELK_AVX2_CLONES
__attribute__((target_clones("avx2", "default")))
#endif
void blend_row(const std::uint8_t* from, std::uint8_t* to, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint8_t index = from[k];
    to[k] = index != 0 ? index : to[k];
  }
}

std::span<const std::uint8_t, kPageBytes> page_view(const std::uint8_t* bytes) {
  return std::span<const std::uint8_t, kPageBytes>(bytes, kPageBytes);
}

// Reads the block ID of the page block at `page_offset`; -1 when the container
// does not supply it.
int read_block_id(std::span<const std::uint8_t> container, std::int64_t page_offset) {
  ByteReader input{container};
  seek(input, page_offset);
  read_byte(input);
  return read_byte(input);
}

// Makes `buffer` hold what the store's current page shows, before a page that
// keeps earlier bytes is loaded on top of it.
void take_current_into_buffer(PageStore& pages) {
  if (pages.current != pages.buffer.bytes.data()) {
    std::memcpy(pages.buffer.bytes.data(), pages.current, kPageBytes);
    pages.current = pages.buffer.bytes.data();
  }
}

void remember_decoded_page(PageStore& pages, std::int64_t page_offset) {
  std::size_t slot = pages.next_slot;
  if (pages.cached_pages.size() < kPageCacheSlots) {
    slot = pages.cached_pages.size();
    pages.cached_pages.push_back(std::make_unique<PageBuffer>());
    pages.cached_offsets.push_back(page_offset);
  } else {
    pages.next_slot = (pages.next_slot + 1) % kPageCacheSlots;
  }
  pages.cached_pages[slot]->bytes = pages.buffer.bytes;
  pages.cached_offsets[slot] = page_offset;
}

// Overwrites the buffer with the page block's data, from byte 0.
PageDecodeSummary read_page_into(std::span<const std::uint8_t> container, std::int64_t page_offset,
                                 int block_id, PageBuffer& buffer) {
  ByteReader input{container};
  seek(input, page_offset + kPageBlockHead);
  if (block_id == kPackedPageId) return decode_page(input, buffer);
  // A raw page that the container cuts short overwrites what it supplies.
  const auto supplied = read_block(input, kPageBytes);
  if (!supplied.empty()) std::memcpy(buffer.bytes.data(), supplied.data(), supplied.size());
  return {static_cast<int>(supplied.size()), supplied.size() < kPageBytes};
}

}  // namespace

std::span<const std::uint8_t, kPageBytes> load_page_plain(std::span<const std::uint8_t> container,
                                                          std::int32_t page_offset,
                                                          PageBuffer& buffer) {
  const int block_id = read_block_id(container, page_offset);
  if (block_id != kRawPageId && block_id != kPackedPageId) throw BadBlockId{};
  read_page_into(container, page_offset, block_id, buffer);
  return page_view(buffer.bytes.data());
}

std::span<const std::uint8_t, kPageBytes> load_page(std::span<const std::uint8_t> container,
                                                    std::int32_t page_offset, PageStore& pages) {
  if (!pages.reuse) return load_page_plain(container, page_offset, pages.buffer);
  if (page_offset == pages.last_page_offset) return page_view(pages.current);
  const int block_id = read_block_id(container, page_offset);
  if (block_id != kRawPageId && block_id != kPackedPageId) throw BadBlockId{};
  pages.last_page_offset = page_offset;

  const std::int64_t data = std::int64_t{page_offset} + kPageBlockHead;
  if (block_id == kRawPageId && data + kPageBytes <= static_cast<std::int64_t>(container.size())) {
    // A whole raw page: shown where it lies in the container.
    pages.current = container.subspan(static_cast<std::size_t>(data)).first<kPageBytes>().data();
    return page_view(pages.current);
  }
  if (block_id == kPackedPageId) {
    const auto cached = std::find(pages.cached_offsets.begin(), pages.cached_offsets.end(),
                                  std::int64_t{page_offset});
    if (cached != pages.cached_offsets.end()) {
      pages.current =
          pages.cached_pages[static_cast<std::size_t>(cached - pages.cached_offsets.begin())]
              ->bytes.data();
      return page_view(pages.current);
    }
  }
  take_current_into_buffer(pages);
  const PageDecodeSummary summary = read_page_into(container, page_offset, block_id, pages.buffer);
  if (block_id == kPackedPageId && !summary.kept_earlier_bytes) {
    remember_decoded_page(pages, page_offset);
  }
  return page_view(pages.current);
}

void draw_piece(std::span<std::uint8_t> canvas, std::int32_t width, std::int32_t height,
                const PieceRecord& piece, std::span<const std::uint8_t, kPageBytes> page) {
  if (piece.width <= 0 || piece.height <= 0) return;
  const std::int64_t u = piece.u;
  const std::int64_t v = piece.v;
  const std::int64_t x = piece.x;
  const std::int64_t y = piece.y;
  const std::int64_t piece_width = piece.width;
  // Rows j whose page bytes (v + j) * 128 + u + k, 0 <= k < width, reach into
  // the page at all, and whose canvas row height - 1 - y - j lies on the
  // canvas. Page bytes outside the page are transparent.
  const std::int64_t first_row =
      std::max<std::int64_t>({0, -y, floor_div(-piece_width - u, kPageSide) + 1 - v});
  const std::int64_t last_row = std::min<std::int64_t>(
      {piece.height - 1, height - 1 - y, floor_div(kPageBytes - 1 - u, kPageSide) - v});
  for (std::int64_t j = first_row; j <= last_row; ++j) {
    const std::int64_t source = (v + j) * kPageSide + u;
    const std::int64_t begin = std::max<std::int64_t>({0, -source, -x});
    const std::int64_t end = std::min<std::int64_t>({piece_width, kPageBytes - source, width - x});
    if (begin >= end) continue;
    const std::uint8_t* from = page.data() + source + begin;
    std::uint8_t* to = canvas.data() + (height - 1 - y - j) * width + x + begin;
    blend_row(from, to, static_cast<std::size_t>(end - begin));
  }
}

void draw_pieces(std::span<std::uint8_t> canvas, std::int32_t width, std::int32_t height,
                 std::span<const PieceRecord> pieces, std::span<const std::uint8_t> container,
                 PageStore& pages) {
  for (const PieceRecord& piece : pieces) {
    const auto page = load_page(container, piece.page_offset, pages);
    draw_piece(canvas, width, height, piece, page);
  }
}

}  // namespace brelk

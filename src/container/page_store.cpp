// A piece's page from its block, and the reuse of decoded pages (page_store.hpp).
#include "container/page_store.hpp"

#include <algorithm>
#include <cstring>

#include "container/byte_reader.hpp"

namespace brelk {

namespace {

PageView page_view(const std::uint8_t* bytes) {
  return PageView(bytes, kPageBytes);
}

// Reads the block ID of the page block at `page_offset`; -1 when the container
// does not supply it.
int read_block_id(std::span<const std::uint8_t> container, std::int64_t page_offset) {
  ByteReader input{container};
  seek(input, page_offset);
  read_byte(input);
  return read_byte(input);
}

bool is_page_block(int block_id) {
  return block_id == kRawPageId || block_id == kPackedPageId;
}

// Makes `buffer` hold what the store's current page shows, before a page that
// keeps earlier bytes is loaded on top of it.
void take_current_into_buffer(PageStore& pages) {
  if (pages.current != pages.buffer.bytes.data()) {
    std::memcpy(pages.buffer.bytes.data(), pages.current, kPageBytes);
    pages.current = pages.buffer.bytes.data();
  }
}

void remember_decoded_page(PageStore& pages, std::int32_t page_offset) {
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

std::optional<PageView> load_page_plain(std::span<const std::uint8_t> container,
                                        std::int32_t page_offset, PageBuffer& buffer) {
  const int block_id = read_block_id(container, page_offset);
  if (!is_page_block(block_id)) return std::nullopt;
  read_page_into(container, page_offset, block_id, buffer);
  return page_view(buffer.bytes.data());
}

std::optional<PageView> load_page(std::span<const std::uint8_t> container, std::int32_t page_offset,
                                  PageStore& pages) {
  if (!pages.reuse) return load_page_plain(container, page_offset, pages.buffer);
  if (page_offset == pages.last_page_offset) return page_view(pages.current);
  const int block_id = read_block_id(container, page_offset);
  if (!is_page_block(block_id)) return std::nullopt;
  pages.last_page_offset = page_offset;

  const std::int64_t data = std::int64_t{page_offset} + kPageBlockHead;
  if (block_id == kRawPageId && data + kPageBytes <= static_cast<std::int64_t>(container.size())) {
    // A whole raw page: shown where it lies in the container.
    pages.current = container.subspan(static_cast<std::size_t>(data)).first<kPageBytes>().data();
    return page_view(pages.current);
  }
  if (block_id == kPackedPageId) {
    const auto cached =
        std::find(pages.cached_offsets.begin(), pages.cached_offsets.end(), page_offset);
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

}  // namespace brelk

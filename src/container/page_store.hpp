// Loading a piece's page from its page block: the block ID, raw against
// packed, and the reuse of pages already at hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "container/layout.hpp"
#include "container/page_decoder.hpp"

namespace brelk {

// Pages kept whole for reuse: 128 x 16 KiB = 2 MiB.
inline constexpr std::size_t kPageCacheSlots = 128;

using PageView = std::span<const std::uint8_t, kPageBytes>;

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
  // File offset of the page loaded last; none before the first load (every
  // int32 value is a possible page offset).
  std::optional<std::int32_t> last_page_offset;
  std::vector<std::int32_t> cached_offsets;  // page offset of each cache slot
  std::vector<std::unique_ptr<PageBuffer>> cached_pages;
  std::size_t next_slot = 0;  // slot reused next once the cache is full
  bool reuse = true;          // false: every load reads or decodes into `buffer`

  PageStore() = default;
  PageStore(const PageStore&) = delete;
  PageStore& operator=(const PageStore&) = delete;
};

// Loads the page block at `page_offset` and returns its 16,384 page bytes, or
// nothing when the block ID is neither 2 nor 3 (also when the container ends
// before the ID or the offset is negative).
std::optional<PageView> load_page(std::span<const std::uint8_t> container, std::int32_t page_offset,
                                  PageStore& pages);

// The same load without any reuse: every page read or decoded into the buffer.
std::optional<PageView> load_page_plain(std::span<const std::uint8_t> container,
                                        std::int32_t page_offset, PageBuffer& buffer);

}  // namespace brelk

#include "container/page_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/container_builder.hpp"

namespace brelk {
namespace {

using testing::Bytes;
using testing::Page;

// Loads one page after another through the store and through the plain path,
// and compares what every piece would see.
TEST(LoadPage, ReuseGivesWhatThePlainPathGivesIncludingEarlierBytes) {
  Page marks{};
  for (std::size_t i = 0; i < marks.size(); ++i) marks[i] = static_cast<std::uint8_t>(i * 13 + 1);
  testing::StreamWriter keeps;  // fills the page but keeps three earlier bytes
  testing::put_literal(keeps, 1);
  testing::put_long_copy(keeps, 0, 3);
  for (int at = 4; at < 16384; at += 34) testing::put_long_copy(keeps, 1, 34);
  testing::StreamWriter short_stream;  // leaves most of the page as it was
  for (int i = 0; i < 20; ++i) testing::put_literal(short_stream, static_cast<std::uint8_t>(i));
  testing::put_end(short_stream);

  std::vector<Bytes> blocks = {
      testing::raw_page_block(marks),
      testing::packed_page_block(testing::pack_page(testing::pattern_page(3))),
      testing::packed_page_block(keeps.bytes),
      testing::packed_page_block(short_stream.bytes),
      testing::packed_page_block(testing::pack_page(testing::noise_page(4))),
  };
  Bytes cut_raw = testing::raw_page_block(testing::noise_page(9));
  cut_raw.resize(12 + 5000);  // a raw page the end of the container cuts
  blocks.push_back(cut_raw);
  const testing::PageBlocks pages = testing::page_blocks(blocks);

  // Every order of interest: repeats, full pages on top of kept bytes, kept
  // bytes on top of pages shown from the container or the cache.
  const std::vector<int> order = {3, 0, 3, 3, 1, 2, 2, 3, 1, 1, 4, 3, 0, 5, 5, 1, 5,
                                  2, 0, 2, 4, 4, 3, 5, 0, 0, 1, 3, 2, 5, 4, 1, 3};
  PageStore store;
  PageBuffer plain;
  for (std::size_t step = 0; step < order.size(); ++step) {
    const std::int32_t offset = pages.offsets[static_cast<std::size_t>(order[step])];
    const auto reused = load_page(pages.bytes, offset, store);
    const auto expected = load_page_plain(pages.bytes, offset, plain);
    ASSERT_TRUE(reused && expected);
    ASSERT_TRUE(std::equal(reused->begin(), reused->end(), expected->begin()))
        << "step " << step << " page " << order[step];
  }
}

TEST(LoadPage, CacheStaysCorrectWhenItsSlotsAreReused) {
  std::vector<Bytes> blocks;
  for (std::uint32_t i = 0; i < kPageCacheSlots + 40; ++i) {
    blocks.push_back(testing::packed_page_block(testing::pack_page(testing::pattern_page(i))));
  }
  const testing::PageBlocks pages = testing::page_blocks(blocks);
  PageStore store;
  PageBuffer plain;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < blocks.size(); i += static_cast<std::size_t>(round + 1)) {
      const auto reused = load_page(pages.bytes, pages.offsets[i], store);
      const auto expected = load_page_plain(pages.bytes, pages.offsets[i], plain);
      ASSERT_TRUE(reused && expected) << i;
      ASSERT_TRUE(std::equal(reused->begin(), reused->end(), expected->begin())) << i;
    }
  }
  EXPECT_EQ(store.cached_pages.size(), kPageCacheSlots);
}

// Every int32 is a possible page offset, -1 included: the first load of a
// page that lies one byte before the file must still see its missing block ID.
TEST(LoadPage, NoOffsetIsMistakenForThePageLoadedLast) {
  Page page{};
  page.fill(6);
  const testing::PageBlocks pages = testing::page_blocks({testing::raw_page_block(page)});
  for (const bool reuse : {true, false}) {
    for (const std::int32_t offset : {-1, 0x7FFFFFFF, -0x7FFFFFFF - 1}) {
      PageStore store;
      store.reuse = reuse;
      EXPECT_FALSE(load_page(pages.bytes, offset, store)) << offset << " reuse " << reuse;
    }
  }
}

}  // namespace
}  // namespace brelk

// Page decoding and compositing, in bytes of page or canvas output a second.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "brelk.h"
#include "container/page_decoder.hpp"
#include "container/page_store.hpp"
#include "picture/compositing.hpp"
#include "run/conversion.hpp"
#include "support/container_builder.hpp"
#include "support/sample_containers.hpp"
#include "support/test_helpers.hpp"

namespace {

using brelk::testing::Bytes;

// Sprite pages: runs of the transparent index, repeated rows, literal runs.
std::vector<Bytes> sprite_streams() {
  std::vector<Bytes> streams;
  for (std::uint32_t i = 0; i < 16; ++i) {
    streams.push_back(brelk::testing::pack_page(brelk::testing::pattern_page(i)));
  }
  return streams;
}

// Literal-heavy pages: mostly noise, packed into literal runs.
std::vector<Bytes> noise_streams() {
  std::vector<Bytes> streams;
  for (std::uint32_t i = 0; i < 4; ++i) {
    streams.push_back(brelk::testing::pack_page(brelk::testing::noise_page(i)));
  }
  return streams;
}

void decode_streams(benchmark::State& state, const std::vector<Bytes>& streams) {
  brelk::PageBuffer page;
  std::size_t next = 0;
  std::size_t packed = 0;
  for (auto _ : state) {
    const Bytes& stream = streams[next];
    next = (next + 1) % streams.size();
    packed += stream.size();
    brelk::ByteReader reader{stream};
    benchmark::DoNotOptimize(brelk::decode_page(reader, page));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * brelk::kPageBytes);
  state.counters["packed_ratio"] =
      static_cast<double>(packed) / static_cast<double>(state.iterations() * brelk::kPageBytes);
}

void BM_DecodeSpritePage(benchmark::State& state) {
  decode_streams(state, sprite_streams());
}
BENCHMARK(BM_DecodeSpritePage);

void BM_DecodeLiteralPage(benchmark::State& state) {
  decode_streams(state, noise_streams());
}
BENCHMARK(BM_DecodeLiteralPage);

// Drawing one 128 x 128 piece of a sprite page onto a 512 x 512 canvas.
void BM_DrawPiece(benchmark::State& state) {
  const brelk::testing::Page page = brelk::testing::pattern_page(7);
  std::vector<std::uint8_t> canvas(512 * 512, 3);
  brelk::PieceRecord piece;
  piece.width = 128;
  piece.height = 128;
  int step = 0;
  for (auto _ : state) {
    piece.x = static_cast<std::int16_t>((step * 37) % 384);
    piece.y = static_cast<std::int16_t>((step * 53) % 384);
    ++step;
    brelk::draw_piece(canvas, 512, 512, piece, page);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 128 * 128);
}
BENCHMARK(BM_DrawPiece);

// Loading pages through the run's page store (reuse) and without it.
void load_pages(benchmark::State& state, bool reuse) {
  std::vector<Bytes> blocks;
  for (const Bytes& stream : sprite_streams())
    blocks.push_back(brelk::testing::packed_page_block(stream));
  const brelk::testing::PageBlocks pages = brelk::testing::page_blocks(blocks);
  const Bytes& container = pages.bytes;
  const std::vector<std::int32_t>& offsets = pages.offsets;
  brelk::PageStore store;
  brelk::PageBuffer plain;
  std::size_t next = 0;
  for (auto _ : state) {
    const std::int32_t offset = offsets[next];
    next = (next + 1) % offsets.size();
    if (reuse) {
      benchmark::DoNotOptimize(brelk::load_page(container, offset, store)->data());
    } else {
      benchmark::DoNotOptimize(brelk::load_page_plain(container, offset, plain)->data());
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * brelk::kPageBytes);
}

void BM_LoadPageReused(benchmark::State& state) {
  load_pages(state, true);
}
BENCHMARK(BM_LoadPageReused);

void BM_LoadPagePlain(benchmark::State& state) {
  load_pages(state, false);
}
BENCHMARK(BM_LoadPagePlain);

}  // namespace

namespace {

// A whole conversion of the large benchmark container (100 frames of 32 or
// 72 pieces) in memory, bitmaps handed to a sink that keeps nothing: what
// brelk costs beyond reading the container and writing the files.
// Argument 1: pages reused as brelk does; 0: every page loaded anew.
void BM_ConvertLargeContainer(benchmark::State& state) {
  const Bytes container = brelk::testing::bench_container(4);
  brelk::ConversionOptions options;
  options.reuse_pages = state.range(0) != 0;
  std::size_t written = 0;
  for (auto _ : state) {
    brelk::convert_container(
        container, "bench",
        [&](const brelk::FrameBitmap& bitmap) {
          written += bitmap.bytes.size();
          benchmark::DoNotOptimize(bitmap.bytes.data());
        },
        options);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(written));
}
BENCHMARK(BM_ConvertLargeContainer)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The same conversion through include/brelk.h, a callback seeing each frame:
// what the C interface adds (a 768-byte palette a frame, no copy of the
// bitmap). Argument: the scale of the bench container (4: large, 16: huge);
// BM_ConvertInternally is the internal call on the same container.
int count_frame(const brelk_frame* frame, void* user) {
  *static_cast<std::size_t*>(user) += frame->bmp_size;
  benchmark::DoNotOptimize(frame->indices);
  return 0;
}

void BM_ConvertThroughHeader(benchmark::State& state) {
  const Bytes container = brelk::testing::bench_container(static_cast<int>(state.range(0)));
  std::size_t written = 0;
  for (auto _ : state) {
    const brelk_status status =
        brelk_convert(container.data(), container.size(), nullptr, count_frame, &written, nullptr);
    if (status != BRELK_OK) state.SkipWithError("conversion failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(written));
}
BENCHMARK(BM_ConvertThroughHeader)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

// brelk_convert_file over the large bench container, into a folder of its
// own under the current one, without and with BRELK_SYNC_PICTURES: what a
// disk flush for every picture costs (argument: the flag).
void BM_ConvertFileSynced(benchmark::State& state) {
  const std::filesystem::path folder =
      std::filesystem::current_path() / ("bench-sync-" + std::to_string(state.range(0)));
  std::filesystem::create_directories(folder);
  brelk::testing::write_file((folder / "large.cvt").string(), brelk::testing::bench_container(4));
  const std::string name = (folder / "large").string();
  brelk_options options = BRELK_OPTIONS_INIT;
  options.flags = state.range(0) != 0 ? BRELK_SYNC_PICTURES : 0u;
  for (auto _ : state) {
    if (brelk_convert_file(name.c_str(), &options, nullptr, 0, nullptr) != BRELK_OK) {
      state.SkipWithError("conversion failed");
    }
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ConvertFileSynced)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ConvertInternally(benchmark::State& state) {
  const Bytes container = brelk::testing::bench_container(static_cast<int>(state.range(0)));
  std::size_t written = 0;
  for (auto _ : state) {
    brelk::convert_container(container, "", [&](const brelk::FrameBitmap& bitmap) {
      written += bitmap.bytes.size();
      benchmark::DoNotOptimize(bitmap.bytes.data());
    });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(written));
}
BENCHMARK(BM_ConvertInternally)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Drawing a frame's worth of pieces the way the large container does: 32
// pieces of 128 x 128 from 32 different pages onto a 512 x 512 canvas.
void BM_DrawFrameOfPieces(benchmark::State& state) {
  std::vector<brelk::testing::Page> pages;
  for (std::uint32_t i = 0; i < 32; ++i) pages.push_back(brelk::testing::pattern_page(i));
  std::vector<std::uint8_t> canvas(512 * 512);
  for (auto _ : state) {
    std::fill(canvas.begin(), canvas.end(), std::uint8_t{0});
    for (int i = 0; i < 32; ++i) {
      brelk::PieceRecord piece;
      piece.x = static_cast<std::int16_t>((i % 4) * 128 + (i / 16) * 20);
      piece.y = static_cast<std::int16_t>(((i / 4) % 4) * 96);
      piece.width = 128;
      piece.height = 128;
      brelk::draw_piece(canvas, 512, 512, piece, pages[static_cast<std::size_t>(i)]);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 32 * 128 * 128);
}
BENCHMARK(BM_DrawFrameOfPieces);

}  // namespace

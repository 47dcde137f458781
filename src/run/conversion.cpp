// A whole run over a container in memory (conversion.hpp).
#include "run/conversion.hpp"

#include <algorithm>
#include <new>
#include <vector>

#include "container/entry_walk.hpp"
#include "container/page_store.hpp"
#include "container/table_search.hpp"
#include "picture/bitmap.hpp"
#include "picture/compositing.hpp"
#include "picture/frame_layout.hpp"
#include "picture/palette.hpp"
#include "run/messages.hpp"
#include "run/names.hpp"

namespace brelk {

namespace {

// What lives for the whole run besides the container itself.
struct RunState {
  std::span<const std::uint8_t> container;
  const std::string& base_name;
  const BitmapSink& store_bitmap;
  std::int64_t max_canvas_pixels;
  std::int64_t output_budget;  // bitmap bytes the rest of the run may still write
  PageStore pages;
  Palette palette;
  BitmapMemory bitmap_memory;  // where each frame's bitmap is made
  BitmapBuffer bitmap;         // ... when the caller gives none
};

void convert_frame(RunState& run, std::span<PieceRecord> pieces, int frame_number) {
  const FrameLayout layout = layout_frame(pieces);
  std::string output_name = output_name_of(run.base_name, frame_number);
  if (!canvas_is_allowed(layout, run.max_canvas_pixels)) {
    throw Failure{FailureKind::canvas_too_large, output_name, frame_number};
  }
  if (drawing_work(layout.width, layout.height, pieces) >
      max_drawing_work(static_cast<std::int64_t>(pieces.size()))) {
    throw Failure{FailureKind::drawing_too_large, output_name, frame_number};
  }
  const std::size_t size = bitmap_size(layout.width, layout.height);
  if (static_cast<std::int64_t>(size) > run.output_budget) {
    throw Failure{FailureKind::output_too_large, output_name, frame_number};
  }
  run.output_budget -= static_cast<std::int64_t>(size);

  // Every byte is written anew, so the run's own buffer is freed before a
  // larger one is made: the run never holds two bitmaps at once.
  const std::span<std::uint8_t> bitmap =
      run.bitmap_memory ? run.bitmap_memory(size) : bitmap_bytes(run.bitmap, size);
  ByteWriter out{bitmap};
  write_bmp_header(out, layout.width, layout.height);
  ByteReader input{run.container};
  read_frame_palette(input, pieces.front(), run.palette);
  write_palette_and_canvas(out, layout.width, layout.height, run.palette);

  // A bad block ID stops the drawing; the bitmap keeps the pieces drawn so
  // far and is stored before the run stops.
  const bool drawn = draw_pieces(bitmap.subspan(kBitmapPixelOffset), layout.width, layout.height,
                                 pieces, run.container, run.pages);
  run.store_bitmap(FrameBitmap{.number = frame_number,
                               .output_name = std::move(output_name),
                               .width = layout.width,
                               .height = layout.height,
                               .bytes = bitmap,
                               .complete = drawn});
  if (!drawn) throw Failure{FailureKind::bad_block_id, {}, frame_number};
}

void convert(std::span<const std::uint8_t> container, const std::string& base_name,
             const BitmapSink& store_bitmap, const ConversionOptions& options) {
  if (static_cast<std::int64_t>(container.size()) > kMaxContainerBytes) {
    throw Failure{FailureKind::file_too_large, input_name_of(base_name)};
  }
  const auto table_offset = find_address_table(container);
  if (!table_offset) throw Failure{FailureKind::table_not_found, {}};
  ByteReader input{container};
  const EntryList entry_list = read_load_base(input, *table_offset);

  RunState run{.container = container,
               .base_name = base_name,
               .store_bitmap = store_bitmap,
               .max_canvas_pixels = std::min(options.max_canvas_pixels, kMaxCanvasPixels),
               .output_budget = std::min(options.max_output_bytes, kMaxOutputBytes),
               .pages = {},
               .palette = {},
               .bitmap_memory = options.bitmap_memory,
               .bitmap = {}};
  run.pages.reuse = options.reuse_pages;
  // The piece table starts with room for one record; the walk resizes it to
  // each frame's count.
  std::vector<PieceRecord> pieces(1);
  walk_entries(input, entry_list, pieces, [&run](std::span<PieceRecord> frame, int frame_number) {
    try {
      convert_frame(run, frame, frame_number);
    } catch (const std::bad_alloc&) {
      throw Failure{FailureKind::out_of_memory, {}, frame_number};
    }
  });
}

}  // namespace

void convert_container(std::span<const std::uint8_t> container, const std::string& base_name,
                       const BitmapSink& store_bitmap, const ConversionOptions& options) {
  try {
    convert(container, base_name, store_bitmap, options);
  } catch (const std::bad_alloc&) {
    throw Failure{FailureKind::out_of_memory, {}};
  }
}

}  // namespace brelk

/*
 * Turns one container into bitmaps: it finds the address table, reads the load base from it, and
 * lets the entry walk hand each frame's pieces to convert_frame. There the header, palette and
 * canvas are written before the pieces are drawn, and the result goes to the sink. The frames
 * share pages, palette and bitmap memory through RunState.
 */
#include "driver/conversion.hpp"

#include <vector>

#include "container/entry_walk.hpp"
#include "driver/output_names.hpp"
#include "picture/bitmap_writer.hpp"
#include "picture/compositing.hpp"
#include "picture/frame_layout.hpp"

namespace brelk {

std::string table_not_found_message() {
  return "table not found!\n";
}
std::string bad_block_id_message() {
  return "ID error!\n";
}
// Takes the full output name: frame 3 of base name "demo" gives "canvas too large![demo3.bmp]".
std::string canvas_too_large_message(const std::string& output_name) {
  return "canvas too large![" + output_name + "]\n";
}
std::string file_create_error_message(const std::string& output_name) {
  return "file create error![" + output_name + "]\n";
}
std::string file_write_error_message(const std::string& output_name) {
  return "file write error![" + output_name + "]\n";
}

namespace {

// What lives for the whole run besides the container itself.
struct RunState {
  std::span<const std::uint8_t> container;
  const std::string& base_name;
  const BitmapSink& store_bitmap;
  const ConversionOptions& options;
  // One store for all frames, because a page can keep bytes that an earlier frame's pages left in
  // the buffer.
  PageStore pages;
  Palette palette;
  std::vector<std::uint8_t> bitmap;  // the current frame's file, reused frame after frame
};

void convert_frame(RunState& run, std::span<PieceRecord> pieces, int frame_number) {
  const FrameLayout layout = layout_frame(pieces);
  const std::string output_name = output_name_of(run.base_name, frame_number);
  if (!canvas_is_allowed(layout, run.options.max_canvas_pixels))
    throw ConversionError{canvas_too_large_message(output_name)};

  const std::size_t size = bitmap_size(layout.width, layout.height);
  // Every byte is written anew, so a buffer too small goes before a larger
  // one is made: the run never holds two bitmaps at once.
  if (size > run.bitmap.capacity()) run.bitmap = {};
  run.bitmap.resize(size);
  ByteWriter out{run.bitmap};
  write_bmp_header(out, layout.width, layout.height);
  // A separate reader, so that reading the palette does not move the one the entry walk is using.
  ByteReader input{run.container};
  read_frame_palette(input, pieces.front(), run.palette);
  write_palette_and_canvas(out, layout.width, layout.height, run.palette);

  bool bad_block_id = false;
  try {
    // Pieces are drawn over the canvas, so it has to be written by now; the subspan keeps header
    // and palette out of reach.
    draw_pieces(std::span(run.bitmap).subspan(kBitmapPixelOffset), layout.width, layout.height,
                pieces, run.container, run.pages);
  } catch (const BadBlockId&) {
    bad_block_id = true;  // the bitmap keeps the pieces drawn so far
  }
  // The incomplete picture is stored before the ID error goes out; if the sink throws, its
  // exception takes that error's place.
  run.store_bitmap(output_name, run.bitmap);
  if (bad_block_id) throw ConversionError{bad_block_id_message()};
}

}  // namespace

void convert_container(std::span<const std::uint8_t> container, const std::string& base_name,
                       const BitmapSink& store_bitmap, const ConversionOptions& options) {
  const auto table_offset = find_address_table(container);
  if (!table_offset) throw ConversionError{table_not_found_message()};
  ByteReader input{container};
  const LoadBase base = read_load_base(input, *table_offset);

  RunState run{container, base_name, store_bitmap, options, {}, {}, {}};
  run.pages.reuse = options.reuse_pages;
  std::vector<PieceRecord> pieces(1);
  walk_entries(input, base, pieces, [&run](std::span<PieceRecord> frame, int frame_number) {
    convert_frame(run, frame, frame_number);
  });
}

}  // namespace brelk

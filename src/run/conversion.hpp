// One whole run over a container held in memory: search, walk, and one bitmap
// per frame entry, handed to a sink that stores it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "container/limits.hpp"

namespace brelk {

// One finished frame's bitmap, as the run hands it to its sink. The bytes are
// the run's own buffer (or the one bitmap_memory gave): valid until the sink
// returns, or for as long as the giver of the memory keeps it. The name is
// the bitmap's own, so that a sink may keep the record past its return.
struct FrameBitmap {
  int number = 0;           // 0 for the first frame
  std::string output_name;  // NAME.bmp, NAME1.bmp, ...
  std::int32_t width = 0;   // canvas, a multiple of 4
  std::int32_t height = 0;
  std::span<const std::uint8_t> bytes;  // the whole picture file
  bool complete = true;                 // false: drawing stopped at a bad page block ID
};

// Takes one finished bitmap (stores it, or hands it to a library caller);
// throws Failure when it cannot (see store_picture), or to stop the run.
using BitmapSink = std::function<void(const FrameBitmap& bitmap)>;

// Gives the memory for the next frame's bitmap: at least `size` bytes, which
// the run writes whole (headers, colour table, cleared canvas, then the
// pieces) and hands to the sink as FrameBitmap::bytes. Throws what the sink
// may throw, or std::bad_alloc. A sink that keeps bitmaps after it returns
// gives the memory itself, so that it knows which bitmap it may keep; the
// tests give memory that runs out at a chosen frame.
using BitmapMemory = std::function<std::span<std::uint8_t>(std::size_t size)>;

// How a run goes. The command uses the defaults; the fuzz harness lowers the
// canvas limit to keep each input fast and turns page reuse off to compare
// against the plain path; tests lower the output budget. A limit above the
// one in limits.hpp counts as that one.
struct ConversionOptions {
  std::int64_t max_canvas_pixels = kMaxCanvasPixels;
  std::int64_t max_output_bytes = kMaxOutputBytes;
  bool reuse_pages = true;     // see PageStore
  BitmapMemory bitmap_memory;  // none: one buffer of the run's own
};

// Converts every frame entry of `container` (at most 100) into a bitmap named
// after `base_name`. A frame that fails on a bad page block ID is still handed
// to the sink with what was drawn before the failure, then the run stops.
// A frame is refused before anything is allocated for it or handed to the
// sink when its canvas is too large, when its pieces would visit more canvas
// pixels than max_drawing_work allows, or when its bitmap would take the
// bitmaps of the run past the output budget (in that order).
// Every failure, running out of memory included, is thrown as a Failure
// (run/messages.hpp); bitmaps handed to the sink before it stay stored.
void convert_container(std::span<const std::uint8_t> container, const std::string& base_name,
                       const BitmapSink& store_bitmap, const ConversionOptions& options = {});

}  // namespace brelk

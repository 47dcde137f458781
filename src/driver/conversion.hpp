// One whole run over a container held in memory: search, walk, and one bitmap
// per frame entry, handed to a sink that stores it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "container/limits.hpp"

namespace brelk {

// Stores one finished bitmap under its output name; throws Failure when it
// cannot (see write_picture_file).
using BitmapSink =
    std::function<void(const std::string& output_name, std::span<const std::uint8_t> bitmap)>;

// How a run goes. The command uses the defaults; the fuzz harness lowers the
// canvas limit to keep each input fast and turns page reuse off to compare
// against the plain path; tests lower the output budget. A limit above the
// one in limits.hpp counts as that one.
struct ConversionOptions {
  std::int64_t max_canvas_pixels = kMaxCanvasPixels;
  std::int64_t max_output_bytes = kMaxOutputBytes;
  bool reuse_pages = true;  // see PageStore
};

// Converts every frame entry of `container` (at most 100) into a bitmap named
// after `base_name`. A frame that fails on a bad page block ID is still handed
// to the sink with what was drawn before the failure, then the run stops.
// A frame is refused before anything is allocated for it or handed to the
// sink when its canvas is too large, when its pieces would visit more canvas
// pixels than max_drawing_work allows, or when its bitmap would take the
// bitmaps of the run past the output budget (in that order).
// Every failure, running out of memory included, is thrown as a Failure
// (driver/messages.hpp); bitmaps handed to the sink before it stay stored.
void convert_container(std::span<const std::uint8_t> container, const std::string& base_name,
                       const BitmapSink& store_bitmap, const ConversionOptions& options = {});

}  // namespace brelk

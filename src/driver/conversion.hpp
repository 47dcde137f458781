// One whole run over a container held in memory: search, walk, and one bitmap
// per frame entry, handed to a sink that stores it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "picture/frame_layout.hpp"

namespace brelk {

// A failure that ends the run; `message` is the fixed text the driver prints,
// line break included.
struct ConversionError {
  std::string message;
};

// The fixed messages of a failed run.
std::string table_not_found_message();
std::string bad_block_id_message();
std::string canvas_too_large_message(const std::string& output_name);
std::string file_create_error_message(const std::string& output_name);
std::string file_write_error_message(const std::string& output_name);

// Stores one finished bitmap under its output name; throws ConversionError
// when it cannot (see write_bitmap_file).
using BitmapSink =
    std::function<void(const std::string& output_name, std::span<const std::uint8_t> bitmap)>;

// How a run goes, its limits all in one place. The command uses the
// defaults; the fuzz harness lowers the canvas limit to keep each input fast
// and turns page reuse off to compare against the plain path.
struct ConversionOptions {
  std::int64_t max_canvas_pixels = kMaxCanvasPixels;
  bool reuse_pages = true;  // see PageStore
};

// Converts every frame entry of `container` (at most 100) into a bitmap named
// after `base_name`. A frame that fails on a bad page block ID is still handed
// to the sink with what was drawn before the failure, then the run stops.
// Throws ConversionError on a failure and std::bad_alloc when memory runs out.
void convert_container(std::span<const std::uint8_t> container, const std::string& base_name,
                       const BitmapSink& store_bitmap, const ConversionOptions& options = {});

}  // namespace brelk

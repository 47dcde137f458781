// The page's one way into the library, compiled to WebAssembly: converts a
// container held in the module's memory with brelk_convert and hands each
// frame to the worker's JavaScript (Module.onFrame) while it is valid.
#include <emscripten/em_js.h>
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>

#include "brelk.h"

namespace {

// Calls the worker's Module.onFrame with the frame's picture file, which
// lives in the module's memory only until this returns. Addresses and sizes
// are unsigned: the memory may grow past 2 GiB.
EM_JS(void, hand_frame_to_page,
      (int number, int width, int height, const std::uint8_t* bmp, std::size_t bmp_size,
       int complete),
      { Module["onFrame"](number, width, height, bmp >>> 0, bmp_size >>> 0, complete); });

int on_frame(const brelk_frame* frame, void* /*user*/) {
  hand_frame_to_page(frame->number, frame->width, frame->height, frame->bmp, frame->bmp_size,
                     frame->complete);
  return 0;
}

}  // namespace

extern "C" {

// Converts `size` bytes at `container` with the command's limits. `result`
// receives the status, the frame it is about (-1 for none) and the frames
// handed over. `hand_frames` 0 converts without handing frames over (for
// measuring the conversion alone).
EMSCRIPTEN_KEEPALIVE void brelk_web_convert(const std::uint8_t* container, std::size_t size,
                                            int hand_frames, std::int32_t* result) {
  brelk_result converted = BRELK_RESULT_INIT;
  brelk_convert(container, size, nullptr, hand_frames != 0 ? on_frame : nullptr, nullptr,
                &converted);
  result[0] = static_cast<std::int32_t>(converted.status);
  result[1] = converted.frame;
  result[2] = converted.frames;
}

}  // extern "C"

// The JavaScript package's one way into the library, compiled to
// WebAssembly: converts a container held in the module's memory with
// brelk_convert and hands each frame to the package's JavaScript
// (Module.onFrame) while it is valid.
#include <emscripten/em_js.h>
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>

#include "brelk.h"

namespace {

// Calls Module.onFrame with the frame's picture file and its palette, which
// live in the module's memory only until this returns; its answer, non-zero
// to stop. Addresses and sizes are unsigned: the memory may grow past 2 GiB.
//
// While Module.streaming is set, onFrame answers with a promise instead, and
// the conversion is suspended (Asyncify) until it settles: the frame stays
// in the module's memory until the script has taken it, and the next one is
// not made before it asks. On resuming, this is called again and answers
// what the promise gave without calling onFrame a second time.
EM_JS(int, hand_frame_to_script,
      (int number, int width, int height, const std::uint8_t* bmp, std::size_t bmp_size,
       const std::uint8_t* palette, int complete),
      {
        if (!Module["streaming"]) {
          return Module["onFrame"](number, width, height, bmp >>> 0, bmp_size >>> 0, palette >>> 0,
                                   complete);
        }
        return Asyncify.handleSleep(function(wakeUp) {
          var stop = function() {
            wakeUp(1);
          };
          var answer = Module["onFrame"](number, width, height, bmp >>> 0, bmp_size >>> 0,
                                         palette >>> 0, complete);
          answer.then(wakeUp, stop);
        });
      });

int on_frame(const brelk_frame* frame, void* /*user*/) {
  return hand_frame_to_script(frame->number, frame->width, frame->height, frame->bmp,
                              frame->bmp_size, frame->palette, frame->complete);
}

}  // namespace

extern "C" {

// Converts `size` bytes at `container`. The limits come as JavaScript
// numbers (whole, below 2^53), 0 for the command's. `result` receives the
// status, the frame it is about (-1 for none) and the frames handed over.
// `hand_frames` 0 converts without handing frames over (for measuring the
// conversion alone).
EMSCRIPTEN_KEEPALIVE void brelk_web_convert(const std::uint8_t* container, std::size_t size,
                                            double max_canvas_pixels, double max_output_bytes,
                                            int hand_frames, std::int32_t* result) {
  brelk_options options = BRELK_OPTIONS_INIT;
  options.max_canvas_pixels = static_cast<std::int64_t>(max_canvas_pixels);
  options.max_output_bytes = static_cast<std::int64_t>(max_output_bytes);
  brelk_result converted = BRELK_RESULT_INIT;
  brelk_convert(container, size, &options, hand_frames != 0 ? on_frame : nullptr, nullptr,
                &converted);
  result[0] = static_cast<std::int32_t>(converted.status);
  result[1] = converted.frame;
  result[2] = converted.frames;
}

}  // extern "C"

/*
 * Puts a container or a packed page stream through the converter and aborts the process as soon as
 * a result breaks a rule. A container is converted three times: with the default page handling,
 * with page reuse turned off, and through the C interface. The first run is checked on its own and
 * then serves as the expected result for the other two. A page stream is decoded between guard
 * bytes and compared with unpack_reference.
 */
#include "support/conversion_checks.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "brelk.h"
#include "container/page_decoder.hpp"
#include "picture/bitmap.hpp"
#include "run/conversion.hpp"
#include "run/messages.hpp"
#include "run/names.hpp"
#include "support/container_builder.hpp"
#include "support/test_helpers.hpp"

namespace brelk::checks {

namespace {

using testing::dword_at;

// Aborting also works from inside the library's callback, where an exception would have to pass
// through brelk_convert.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::abort();
}

}  // namespace

// A Failure ends up as its message text next to the bitmaps delivered before it, so partial
// results can be compared too. Other exceptions pass through to the caller. A limit of 0 or less
// keeps the default of ConversionOptions. The name "demo" has to match the one check_conversion
// builds its expected names from.
ConversionRun convert_in_memory(std::span<const std::uint8_t> container,
                                std::int64_t max_canvas_pixels, bool reuse_pages) {
  ConversionRun run;
  ConversionOptions options;
  if (max_canvas_pixels > 0) options.max_canvas_pixels = max_canvas_pixels;
  options.reuse_pages = reuse_pages;
  try {
    convert_container(
        container, "demo",
        [&run](const FrameBitmap& bitmap) {
          // Copies the bytes, so the run can be examined after the callback has returned.
          run.bitmaps.push_back({bitmap.output_name, {bitmap.bytes.begin(), bitmap.bytes.end()}});
        },
        options);
  } catch (const Failure& failure) {
    run.failure = message_of(failure);
  }
  return run;
}

void check_conversion(const ConversionRun& run) {
  if (run.bitmaps.size() > 100) fail("more than 100 bitmaps");
  for (std::size_t i = 0; i < run.bitmaps.size(); ++i) {
    const StoredBitmap& bitmap = run.bitmaps[i];
    if (bitmap.name != output_name_of("demo", static_cast<int>(i))) fail("name " + bitmap.name);
    // Has to come before the header fields are read below. 1078 is 54 bytes of headers and 256
    // palette entries of 4 bytes.
    if (bitmap.bytes.size() < 1078) fail(bitmap.name + " shorter than its headers");
    const std::uint32_t width = dword_at(bitmap.bytes, 18);
    const std::uint32_t height = dword_at(bitmap.bytes, 22);
    // A width divisible by 4 needs no row padding, so the length is plainly 1078 + width * height:
    // 128 x 64 gives 9270. A negative size would read as a huge unsigned number and fail here.
    if (width % 4 != 0 || width > 32767 || height > 32767) fail(bitmap.name + " canvas size");
    if (bitmap.bytes.size() != 1078 + std::size_t{width} * height) fail(bitmap.name + " length");
    if (dword_at(bitmap.bytes, 2) != bitmap.bytes.size()) fail(bitmap.name + " size field");
    if (bitmap.bytes[0] != 'B' || bitmap.bytes[1] != 'M' || dword_at(bitmap.bytes, 10) != 1078) {
      fail(bitmap.name + " header");
    }
  }
  if (run.failure) {
    const std::string& message = *run.failure;
    // Only failures that come from the container's bytes: nothing is written.
    bool known = false;
    for (const FailureKind kind :
         {FailureKind::table_not_found, FailureKind::bad_block_id, FailureKind::out_of_memory}) {
      // These kinds are matched with an empty name, as they concern the container or the run and
      // not one frame.
      known = known || message == message_of({kind, {}});
    }
    // A refused frame has no bitmap: it is the one after the last stored.
    const std::string refused = output_name_of("demo", static_cast<int>(run.bitmaps.size()));
    for (const FailureKind kind : {FailureKind::canvas_too_large, FailureKind::output_too_large,
                                   FailureKind::drawing_too_large}) {
      known = known || message == message_of({kind, refused});
    }
    if (!known) fail("unexpected message " + message);
  }
}

namespace {

// The same container through the C interface gives the same pictures and a
// status with the same text, and every view agrees with its picture.
void check_library_call(std::span<const std::uint8_t> container, std::int64_t max_canvas_pixels,
                        const ConversionRun& expected) {
  // The callback has to convert to a plain function pointer, so it captures nothing and gets its
  // state through `user`.
  struct Seen {
    const ConversionRun& expected;
    std::size_t frames = 0;
  } seen{expected};
  const brelk_options options{sizeof(brelk_options), max_canvas_pixels, 0, 0};
  brelk_result result = BRELK_RESULT_INIT;
  const brelk_status status = brelk_convert(
      container.data(), container.size(), &options,
      [](const brelk_frame* frame, void* user) {
        auto& s = *static_cast<Seen*>(user);
        // Must precede the indexing below, which would otherwise read past the expected bitmaps.
        if (s.frames >= s.expected.bitmaps.size()) fail("the library hands over more frames");
        const std::vector<std::uint8_t>& bytes = s.expected.bitmaps[s.frames].bytes;
        if (frame->number != static_cast<int>(s.frames)) fail("the library's frame number");
        // The sizes are compared first, so the byte comparison covers no more than the size the
        // library reports.
        if (frame->bmp_size != bytes.size() ||
            !std::equal(bytes.begin(), bytes.end(), frame->bmp)) {
          fail("the library's picture differs");
        }
        const auto width = static_cast<std::size_t>(frame->width);
        const auto height = static_cast<std::size_t>(frame->height);
        if (width != dword_at(bytes, 18) || height != dword_at(bytes, 22)) fail("library size");
        // A BMP of positive height stores its bottom row first, so height - 1 strides from the top
        // row must land on the first pixel byte. A picture without rows is left out, as height - 1
        // would wrap.
        if (height > 0 && frame->indices + (frame->height - 1) * frame->stride !=
                              frame->bmp + kBitmapPixelOffset) {
          fail("the library's indices");
        }
        for (std::size_t colour = 0; colour < 256; ++colour) {
          for (std::size_t channel = 0; channel < 3; ++channel) {
            // The library gives red, green, blue in three bytes, while the BMP stores blue, green,
            // red and a fourth byte. Red of colour 1 is palette[3] and has to equal byte 54 + 4 +
            // 2 = 60.
            if (frame->palette[colour * 3 + channel] != bytes[54 + colour * 4 + 2 - channel]) {
              fail("the library's palette");
            }
          }
        }
        ++s.frames;
        return 0;
      },
      &seen, &result);
  if (status != result.status) fail("the library's returned status differs from its result");
  // Surplus frames have already aborted in the callback, so a difference here means frames are
  // missing.
  if (seen.frames != expected.bitmaps.size()) fail("the library hands over fewer frames");
  if (result.frames != static_cast<int>(seen.frames)) fail("the library's frame count");
  const std::string text = brelk_status_message(result.status);
  // Success and failure must agree in both runs. The status text need only begin the expected
  // message, which may go on to name the refused frame.
  if (expected.failure.has_value() != (result.status != BRELK_OK) ||
      (expected.failure && expected.failure->rfind(text, 0) != 0)) {
    fail("the library's status " + text);
  }
}

}  // namespace

void check_container(std::span<const std::uint8_t> container, std::int64_t max_canvas_pixels) {
  const ConversionRun first = convert_in_memory(container, max_canvas_pixels);
  check_conversion(first);
  const ConversionRun plain = convert_in_memory(container, max_canvas_pixels, false);
  // Equal counts are needed before the loop below can index both runs. Comparing the failure text
  // as well means that page reuse may change neither the pictures nor how the run ends.
  if (first.failure != plain.failure || first.bitmaps.size() != plain.bitmaps.size()) {
    fail("the plain run ends differently");
  }
  for (std::size_t i = 0; i < first.bitmaps.size(); ++i) {
    if (first.bitmaps[i].bytes != plain.bitmaps[i].bytes) fail("the plain run differs");
  }
  check_library_call(container, max_canvas_pixels, first);
}

void check_page_decoding(std::span<const std::uint8_t> stream) {
  // Two fills tell bytes the stream leaves alone from bytes it sets to 0: on a page of zeros both
  // look the same, on one of 0xA5 they differ.
  for (const std::uint8_t fill : {std::uint8_t{0}, std::uint8_t{0xA5}}) {
    // The page sits between two guard areas that must stay untouched.
    struct Guarded {
      std::array<std::uint8_t, 64> before;
      PageBuffer page;
      std::array<std::uint8_t, 64> after;
    };
    auto guarded = std::make_unique<Guarded>();
    guarded->before.fill(0x5A);
    guarded->after.fill(0x5A);
    guarded->page.bytes.fill(fill);
    testing::Page earlier;
    // The reference has to start from the same bytes as the decoder's page, since positions the
    // stream skips or doesn't reach keep them.
    earlier.fill(fill);
    ByteReader reader{stream};
    const PageDecodeSummary summary = decode_page(reader, guarded->page);
    for (const std::uint8_t b : guarded->before)
      if (b != 0x5A) fail("write before the page");
    for (const std::uint8_t b : guarded->after)
      if (b != 0x5A) fail("write after the page");
    // A completely filled page gives kPageBytes itself, so the upper bound is included.
    if (summary.bytes_written < 0 || summary.bytes_written > kPageBytes) fail("output index");
    if (guarded->page.bytes != testing::unpack_reference(stream, earlier)) {
      fail("decoder differs from the reference");
    }
  }
}

}  // namespace brelk::checks

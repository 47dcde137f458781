// The C interface of include/brelk.h over the converter's C++ core. Nothing
// thrown inside crosses it: every failure becomes a status.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <new>

#include "brelk.h"
#include "files/system.hpp"
#include "files/temporary_files.hpp"
#include "lib/file_run.hpp"
#include "picture/bitmap.hpp"
#include "run/conversion.hpp"
#include "run/messages.hpp"

namespace {

// Each failure of the core and the status it is across the interface.
struct StatusOfFailure {
  brelk::FailureKind kind;
  brelk_status status;
};
constexpr StatusOfFailure kStatuses[] = {
    {brelk::FailureKind::table_not_found, BRELK_TABLE_NOT_FOUND},
    {brelk::FailureKind::bad_block_id, BRELK_ID_ERROR},
    {brelk::FailureKind::canvas_too_large, BRELK_CANVAS_TOO_LARGE},
    {brelk::FailureKind::drawing_too_large, BRELK_DRAWING_TOO_LARGE},
    {brelk::FailureKind::output_too_large, BRELK_OUTPUT_TOO_LARGE},
    {brelk::FailureKind::file_too_large, BRELK_FILE_TOO_LARGE},
    {brelk::FailureKind::out_of_memory, BRELK_OUT_OF_MEMORY},
    {brelk::FailureKind::file_open, BRELK_FILE_OPEN_ERROR},
    {brelk::FailureKind::file_create, BRELK_FILE_CREATE_ERROR},
    {brelk::FailureKind::file_write, BRELK_FILE_WRITE_ERROR},
    {brelk::FailureKind::stopped, BRELK_STOPPED},
};

brelk_status status_of(brelk::FailureKind kind) {
  for (const StatusOfFailure& entry : kStatuses) {
    if (entry.kind == kind) return entry.status;
  }
  return BRELK_OUT_OF_MEMORY;
}

// The largest record a caller may hand over, as the kernel bounds its own
// extensible records by a page.
constexpr std::size_t kMostRecordBytes = 4096;

// Whether a caller's record of `size` bytes can be taken by a library whose
// own record is `known` bytes: at least the `smallest` that 2.0 had, at most
// a page, and zero past what this library knows (fields of a newer header
// left unused).
bool record_fits(const void* record, std::size_t size, std::size_t smallest, std::size_t known) {
  if (size < smallest || size > kMostRecordBytes) return false;
  if (size <= known) return true;
  const auto* bytes = static_cast<const unsigned char*>(record);
  return std::all_of(bytes + known, bytes + size, [](unsigned char byte) { return byte == 0; });
}

// 2.0's brelk_options ended before `flags`.
constexpr std::size_t kOptionsBytes20 = offsetof(brelk_options, flags);
constexpr std::uint32_t kKnownFlags = BRELK_SYNC_PICTURES;

// The outcome of a call: its status, written to the caller's result record
// when there is one, within the size the caller gave.
brelk_status reported(brelk_result* result, brelk_status status, int frame, int frames) {
  if (result != nullptr) {
    result->status = status;
    result->frame = frame;
    result->frames = frames;
  }
  return status;
}

brelk_status reported(brelk_result* result, const brelk::Failure& failure, int frames) {
  return reported(result, status_of(failure.kind), failure.frame, frames);
}

// A limit of the options: 0 (or a record left out) for the command's own.
std::int64_t limit_or_default(std::int64_t requested, std::int64_t standard) {
  return requested == 0 ? standard : std::min(requested, standard);
}

// The caller's options as the core takes them, and its flags; false when
// the record, a limit or a flag in it cannot be taken.
bool read_options(const brelk_options* options, brelk::ConversionOptions& conversion,
                  std::uint32_t& flags) {
  flags = 0;
  if (options == nullptr) return true;
  if (!record_fits(options, options->size, kOptionsBytes20, sizeof(brelk_options))) return false;
  if (options->max_canvas_pixels < 0 || options->max_output_bytes < 0) return false;
  // Only what the caller's record holds is read: a 2.0 caller's has no flags.
  if (options->size >= offsetof(brelk_options, flags) + sizeof options->flags) {
    flags = options->flags;
  }
  if ((flags & ~kKnownFlags) != 0) return false;
  conversion.max_canvas_pixels =
      limit_or_default(options->max_canvas_pixels, conversion.max_canvas_pixels);
  conversion.max_output_bytes =
      limit_or_default(options->max_output_bytes, conversion.max_output_bytes);
  return true;
}

bool result_fits(const brelk_result* result) {
  return result == nullptr ||
         record_fits(result, result->size, sizeof(brelk_result), sizeof(brelk_result));
}

// The picture's colour table (blue, green, red, 0 from byte 54 on) as the
// red, green, blue triples of brelk_frame.palette.
std::array<std::uint8_t, 768> palette_of(std::span<const std::uint8_t> bitmap) {
  std::array<std::uint8_t, 768> palette{};
  for (std::size_t colour = 0; colour < 256; ++colour) {
    const std::size_t at = 54 + colour * 4;
    palette[colour * 3] = bitmap[at + 2];
    palette[colour * 3 + 1] = bitmap[at + 1];
    palette[colour * 3 + 2] = bitmap[at];
  }
  return palette;
}

// Hands one bitmap to the caller's callback; a non-zero return, or an
// exception the callback should not have thrown, stops the run at it.
void hand_to_callback(const brelk::FrameBitmap& bitmap, brelk_frame_callback on_frame, void* user) {
  const std::array<std::uint8_t, 768> palette = palette_of(bitmap.bytes);
  const std::size_t last_row = static_cast<std::size_t>(std::max(bitmap.height - 1, 0)) *
                               static_cast<std::size_t>(bitmap.width);
  const brelk_frame frame{
      .size = sizeof(brelk_frame),
      .number = bitmap.number,
      .width = bitmap.width,
      .height = bitmap.height,
      .bmp = bitmap.bytes.data(),
      .bmp_size = bitmap.bytes.size(),
      .indices = bitmap.bytes.data() + brelk::kBitmapPixelOffset + last_row,
      .stride = -static_cast<std::ptrdiff_t>(bitmap.width),
      .palette = palette.data(),
      .complete = bitmap.complete ? 1 : 0,
  };
  int answer = 1;
  try {
    answer = on_frame(&frame, user);
  } catch (...) {
    answer = 1;
  }
  if (answer != 0) throw brelk::Failure{brelk::FailureKind::stopped, {}, bitmap.number};
}

}  // namespace

extern "C" {

brelk_status brelk_convert(const uint8_t* container, size_t size, const brelk_options* options,
                           brelk_frame_callback on_frame, void* user, brelk_result* result) {
  if (!result_fits(result)) return BRELK_INVALID_ARGUMENT;
  brelk::ConversionOptions conversion;
  std::uint32_t flags = 0;  // none concerns a conversion in memory
  if ((container == nullptr && size != 0) || !read_options(options, conversion, flags)) {
    return reported(result, BRELK_INVALID_ARGUMENT, -1, 0);
  }
  int frames = 0;
  try {
    static constexpr std::uint8_t kNoBytes[1] = {0};
    const std::span<const std::uint8_t> bytes{container == nullptr ? kNoBytes : container, size};
    brelk::convert_container(
        bytes, "",
        [&](const brelk::FrameBitmap& bitmap) {
          ++frames;
          if (on_frame != nullptr) hand_to_callback(bitmap, on_frame, user);
        },
        conversion);
  } catch (const brelk::Failure& failure) {
    return reported(result, failure, frames);
  } catch (...) {
    // convert_container turns running out of memory into a Failure; this is
    // only the allocation of a std::function's target, before any frame.
    return reported(result, BRELK_OUT_OF_MEMORY, -1, frames);
  }
  return reported(result, BRELK_OK, -1, frames);
}

brelk_status brelk_convert_file(const char* name, const brelk_options* options, char* line,
                                size_t line_size, brelk_result* result) {
  if (!result_fits(result)) return BRELK_INVALID_ARGUMENT;
  brelk::ConversionOptions conversion;
  std::uint32_t flags = 0;
  if (name == nullptr || (line == nullptr && line_size != 0) ||
      !read_options(options, conversion, flags)) {
    return reported(result, BRELK_INVALID_ARGUMENT, -1, 0);
  }
  brelk::FileRun run;
  try {
    run = brelk::convert_file(name, conversion, {.sync = (flags & BRELK_SYNC_PICTURES) != 0});
  } catch (...) {
    // convert_file reports its own failures; only moving its result can throw.
    run.line.clear();
    run.failure = brelk::Failure{brelk::FailureKind::out_of_memory, {}};
  }
  if (line_size != 0) {
    const std::size_t length = std::min(run.line.size(), line_size - 1);
    std::memcpy(line, run.line.data(), length);
    line[length] = '\0';
  }
  if (run.failure) return reported(result, *run.failure, run.pictures);
  return reported(result, BRELK_OK, -1, run.pictures);
}

void brelk_remove_temporary_files(void) {
  brelk::remove_temporary_files_for_the_end(brelk::this_system());
}

const char* brelk_status_message(brelk_status status) {
  if (status == BRELK_OK) return "";
  if (status == BRELK_INVALID_ARGUMENT) return "invalid argument";
  for (const StatusOfFailure& entry : kStatuses) {
    // The texts are string literals, so each view ends in a terminating zero.
    if (entry.status == status) return brelk::text_of(entry.kind).data();
  }
  return "unknown status";
}

const char* brelk_version(void) {
  return BRELK_VERSION_STRING;
}

}  // extern "C"

// What `brelk NAME` does short of printing (file_run.hpp).
#include "lib/file_run.hpp"

#include <new>

#include "files/container_file.hpp"
#include "files/picture_file.hpp"
#include "files/system.hpp"
#include "run/conversion.hpp"
#include "run/names.hpp"

namespace brelk {

namespace {

void convert_into(FileRun& run, std::string_view argument, const ConversionOptions& options,
                  StoreOptions store) {
  const std::string base_name = base_name_of(argument);
  const std::string input_name = input_name_of(base_name);
  // Every failure once the container is open follows this line.
  run.line = name_line(input_name);
  // The folder first, and the container read through it, so that the
  // pictures land beside the container that was read, even when its folder
  // is renamed or replaced while a pipe is being read.
  const System& os = this_system();
  const PictureFolder folder = open_picture_folder(os, base_name);
  const ContainerBytes container = read_container_file(folder, input_name);
  // Each picture is stored as soon as it is drawn, on this thread, while
  // its bitmap is still in this processor's cache: a second thread drawing
  // ahead or storing behind cost more, in waking it and in moving bitmaps
  // between processors, than it saved (bench/run.sh). A failed store names
  // its frame and ends the run; the pictures before it stay.
  convert_container(
      container.bytes(), base_name,
      [&run, &os, &folder, store](const FrameBitmap& bitmap) {
        try {
          store_picture(os, folder, bitmap.output_name, bitmap.bytes, store);
        } catch (Failure& failure) {
          failure.frame = bitmap.number;
          throw;
        }
        ++run.pictures;
      },
      options);
}

}  // namespace

FileRun convert_file(std::string_view argument, const ConversionOptions& options,
                     StoreOptions store) {
  FileRun run;
  try {
    convert_into(run, argument, options, store);
    return run;
  } catch (const Failure& failure) {
    run.failure = failure;
  } catch (const std::bad_alloc&) {
    // Running out of memory outside the conversion: the names, the line.
    run.failure = Failure{FailureKind::out_of_memory, {}};
  }
  // A container that cannot be opened or is too large has no name line, nor
  // has a run that ran out of memory before its names were made.
  const FailureKind kind = run.failure->kind;
  if (kind == FailureKind::file_open || kind == FailureKind::file_too_large) run.line.clear();
  std::string message = message_of(*run.failure);
  message.pop_back();  // the line break
  run.line += message;
  return run;
}

}  // namespace brelk

#include "driver/file_run.hpp"

#include <new>

#include "driver/names.hpp"
#include "driver/picture_writer.hpp"
#include "driver/platform.hpp"

namespace brelk {

namespace {

void convert_into(FileRun& run, std::string_view argument, const ConversionOptions& options) {
  const std::string base_name = base_name_of(argument);
  const std::string input_name = input_name_of(base_name);
  // Every failure once the container is open follows this line.
  run.line = name_line(input_name);
  const ContainerBytes container = read_container_file(input_name);
  const PictureFolder folder = open_picture_folder(base_name);
  // Large pictures are written from a writer thread while the next frame
  // is drawn; the files and the failure are those of storing each in turn.
  const StoredRun stored = convert_and_store(
      container.bytes(), base_name,
      [&folder](const FrameBitmap& bitmap) {
        write_picture_file(folder, bitmap.output_name, bitmap.bytes);
      },
      {}, options);
  run.pictures = stored.pictures;
  if (stored.failure) throw *stored.failure;
}

}  // namespace

FileRun convert_file(std::string_view argument, const ConversionOptions& options) {
  FileRun run;
  try {
    convert_into(run, argument, options);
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

#include "driver/file_run.hpp"

#include <new>
#include <vector>

#include "driver/output_names.hpp"
#include "driver/picture_writer.hpp"
#include "driver/platform.hpp"

namespace brelk {

FileRun convert_file(std::string_view argument) {
  FileRun run;
  try {
    const std::string base_name = base_name_of(argument);
    const std::string input_name = input_name_of(base_name);
    std::vector<std::uint8_t> container;
    try {
      container = read_container_file(input_name);
    } catch (const Failure& failure) {
      // The container cannot be opened or is too large: no name line.
      run.line = message_of(failure);
      run.line.pop_back();
      run.failure = failure;
      return run;
    } catch (const std::bad_alloc&) {
      // Opened, but it does not fit in memory: the name line comes first,
      // as for every failure once the container is open.
      run.line = name_line(input_name);
      run.line += text_of(FailureKind::out_of_memory);
      run.failure = Failure{FailureKind::out_of_memory, {}};
      return run;
    }
    run.line = name_line(input_name);
    // Large pictures are written from a writer thread while the next frame
    // is drawn; the files and the failure are those of storing each in turn.
    const StoredRun stored = convert_and_store(container, base_name, [](const FrameBitmap& bitmap) {
      write_picture_file(bitmap.output_name, bitmap.bytes);
    });
    run.pictures = stored.pictures;
    if (stored.failure) {
      std::string message = message_of(*stored.failure);
      message.pop_back();
      run.line += message;
      run.failure = stored.failure;
    }
  } catch (const std::bad_alloc&) {
    // Not even the names fit in memory.
    run.line = text_of(FailureKind::out_of_memory);
    run.failure = Failure{FailureKind::out_of_memory, {}};
  }
  return run;
}

}  // namespace brelk

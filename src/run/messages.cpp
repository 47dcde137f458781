// The fixed texts and the messages made of them (messages.hpp).
#include "run/messages.hpp"

namespace brelk {

// Builds the texts of a run without printing them: the opening line, the fixed phrase of each
// failure kind, and the full message, which puts that phrase before the file name and line break.
std::string name_line(std::string_view input_name) {
  std::string line(input_name);
  line += ':';
  return line;
}

std::string_view text_of(FailureKind kind) {
  switch (kind) {
    case FailureKind::file_open:
      return "file open error!";
    case FailureKind::file_too_large:
      return "file too large!";
    case FailureKind::table_not_found:
      return "table not found!";
    case FailureKind::bad_block_id:
      return "ID error!";
    case FailureKind::canvas_too_large:
      return "canvas too large!";
    case FailureKind::output_too_large:
      return "output too large!";
    case FailureKind::drawing_too_large:
      return "drawing too large!";
    case FailureKind::file_create:
      return "file create error!";
    case FailureKind::file_write:
      return "file write error!";
    case FailureKind::out_of_memory:
      return "out of memory.";
    case FailureKind::stopped:
      return "stopped";
  }
  // Reached only by a value outside the enumerators, since each of those returns above.
  return "out of memory.";
}

std::string message_of(const Failure& failure) {
  std::string message(text_of(failure.kind));
  // bad_block_id with file "x.bmp" gives "ID error![x.bmp]"; an empty file drops the brackets too.
  if (!failure.file.empty()) {
    message += '[';
    message += failure.file;
    message += ']';
  }
  message += '\n';
  return message;
}

}  // namespace brelk

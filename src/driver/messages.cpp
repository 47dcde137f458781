/*
 * Builds the text a run prints: name_line starts the line without ending it, and message_of
 * supplies the rest. Each message ends in exactly one line break, which convert_file relies on
 * when it cuts off the last character.
 */
#include "driver/messages.hpp"

namespace brelk {

std::string name_line(std::string_view input_name) {
  std::string line(input_name);
  line += ':';
  return line;
}

namespace {

// "file open error!" and "demo.cvt" give "file open error![demo.cvt]" and a line break.
std::string naming(std::string_view text, const std::string& file) {
  std::string message(text);
  message += '[';
  message += file;
  message += "]\n";
  return message;
}

}  // namespace

std::string message_of(const Failure& failure) {
  switch (failure.kind) {
    case FailureKind::file_open:
      return naming("file open error!", failure.file);
    case FailureKind::file_too_large:
      return naming("file too large!", failure.file);
    case FailureKind::table_not_found:
      return "table not found!\n";
    case FailureKind::bad_block_id:
      return "ID error!\n";
    case FailureKind::canvas_too_large:
      return naming("canvas too large!", failure.file);
    case FailureKind::output_too_large:
      return naming("output too large!", failure.file);
    case FailureKind::drawing_too_large:
      return naming("drawing too large!", failure.file);
    case FailureKind::file_create:
      return naming("file create error!", failure.file);
    case FailureKind::file_write:
      return naming("file write error!", failure.file);
    case FailureKind::out_of_memory:
      return "out of memory.\n";
  }
  // Reached only by a kind without a case above; with no default label, compilers can warn when
  // one is forgotten.
  return "out of memory.\n";
}

}  // namespace brelk

// brelk: converts one .cvt container into one 8-bit BMP per frame.
//
// The only place that prints and ends the process. Every message goes to
// standard output as one line, written once when the run ends: the usage
// line, an open failure on its own, or "NAME.cvt:" followed by either a line
// break (status 0) or one error message (status 1).
#include <new>
#include <string>

#include "driver/conversion.hpp"
#include "driver/messages.hpp"
#include "driver/output_names.hpp"
#include "driver/platform.hpp"

namespace {

// Runs the conversion and returns the line to print, setting `status`.
std::string run(const std::vector<std::string>& arguments, int& status) {
  status = 1;
  if (arguments.size() < 2) return std::string(brelk::kUsageLine);
  const std::string base_name = brelk::base_name_of(arguments[1]);
  const std::string input_name = brelk::input_name_of(base_name);
  std::vector<std::uint8_t> container;
  try {
    container = brelk::read_container_file(input_name);
  } catch (const brelk::Failure& failure) {
    return brelk::message_of(failure);
  } catch (const std::bad_alloc&) {
    // The container itself does not fit in memory: no name line yet.
    return brelk::message_of({brelk::FailureKind::out_of_memory, {}});
  }
  std::string line = brelk::name_line(input_name);
  try {
    brelk::convert_container(container, base_name, brelk::write_picture_file);
  } catch (const brelk::Failure& failure) {
    return line + brelk::message_of(failure);
  }
  status = 0;
  return line + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  brelk::prepare_process();
  int status = 1;
  std::string line;
  try {
    line = run(brelk::command_arguments(argc, argv), status);
  } catch (const std::bad_alloc&) {
    line = brelk::message_of({brelk::FailureKind::out_of_memory, {}});
    status = 1;
  }
  if (!brelk::write_standard_output(line)) status = 1;
  return status;
}

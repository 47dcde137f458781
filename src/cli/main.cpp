// brelk: converts one .cvt container into one 8-bit BMP per frame.
//
// A client of the library (brelk_convert_file) that adds what only a
// command does: the signal handling that keeps pictures whole, the usage
// line, the one write of its line to standard output, and the exit status.
// The line is "NAME.cvt:" followed by a line break (status 0) or one error
// message (status 1); the usage line and an open failure stand alone.
#include <string>
#include <vector>

#include "brelk.h"
#include "cli/process.hpp"

namespace {

// Printed when no container is named.
constexpr const char* kUsageLine = "brelk [file].cvt\n";

struct Outcome {
  std::string line;  // with its line break
  int status = 1;
};

Outcome run(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) return {kUsageLine, 1};
  const std::string& name = arguments[1];
  // Room for the longest line: the container's name and a picture's name,
  // each at most the argument's length plus a few characters, and a message.
  std::string line(2 * name.size() + 64, '\0');
  const brelk_status status =
      brelk_convert_file(name.c_str(), nullptr, line.data(), line.size(), nullptr);
  line.resize(line.find('\0'));
  line += '\n';
  return {std::move(line), status == BRELK_OK ? 0 : 1};
}

}  // namespace

int main(int argc, char** argv) {
  brelk_cli::prepare_process();
  Outcome outcome;
  try {
    outcome = run(brelk_cli::command_arguments(argc, argv));
  } catch (...) {
    // Only the arguments and the line are allocated here.
    outcome = {std::string(brelk_status_message(BRELK_OUT_OF_MEMORY)) + "\n", 1};
  }
  if (!brelk_cli::write_line(outcome.line)) outcome.status = 1;
  return outcome.status;
}

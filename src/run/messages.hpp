// Every fixed text brelk prints, and the one way a run reports a failure.
//
// Inside the library (container reading, picture drawing, the run, the file
// layer) every failure is a thrown Failure: what went wrong and the file it
// concerns. It never prints. The run over files (lib/file_run.cpp) makes the
// command's line with message_of, and the C interface turns a Failure into
// a status whose text is text_of; the fuzz checks and the tests compare the
// same texts.
#pragma once

#include <string>
#include <string_view>

namespace brelk {

enum class FailureKind {
  file_open,          // the container cannot be opened or read
  file_too_large,     // the container is past the reach of 32-bit offsets
  table_not_found,    // no address table in the container
  bad_block_id,       // a page block that is neither raw (2) nor packed (3)
  canvas_too_large,   // a frame whose canvas the format cannot hold
  output_too_large,   // a frame that takes the run past its output budget
  drawing_too_large,  // a frame whose pieces ask for too much drawing work
  file_create,        // a picture file cannot be created or put in place
  file_write,         // a picture file cannot be written or closed
  out_of_memory,
  stopped,  // the library caller's frame callback asked to stop
};

// A failure that ends the run. `file` is the name the message shows in
// brackets (the container for file_open and file_too_large, the picture for
// the frame failures); empty where the message names none. `frame` is the
// number of the frame it concerns, -1 for none.
struct Failure {
  FailureKind kind;
  std::string file;
  int frame = -1;
};

// The line a run begins with once its container is open: "NAME.cvt:".
std::string name_line(std::string_view input_name);

// The fixed text of a failure, without file name or line break:
// "table not found!", "file open error!", ...
std::string_view text_of(FailureKind kind);

// The message of a failure, line break included. file_open and
// file_too_large stand on a line of their own; the others follow the name
// line (out of memory stands alone only when memory runs out before the
// container's name is made).
std::string message_of(const Failure& failure);

}  // namespace brelk

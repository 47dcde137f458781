// The command's own dealings with its process, beside what the library does:
// the signal or console handling that keeps pictures whole when the process
// is ended, the arguments as UTF-8, and the one write of the line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brelk_cli {

// Sets the process up once before anything else. A closed standard output
// makes the final write fail instead of ending the process. Every signal
// whose default action ends the process (SIGKILL aside) removes the
// temporary file of each picture being stored (brelk_remove_temporary_files)
// and then ends the process by that signal, a core dump included where its
// default makes one; a signal ignored by whoever started brelk (nohup) stays
// ignored. On Windows, Ctrl+C, Ctrl+Break and closing the console do the
// same and end the process with STATUS_CONTROL_C_EXIT.
void prepare_process();

// The command-line arguments as UTF-8, the program name first.
std::vector<std::string> command_arguments(int argc, char** argv);

// Writes `text` to standard output in one write where the system allows
// (lines up to 4096 bytes are never split into a pipe or an appended file);
// a non-blocking output that is full is waited for until it takes the text.
// False when the write fails (a full disk, a closed pipe) or there is no
// standard output.
bool write_line(std::string_view text);

}  // namespace brelk_cli

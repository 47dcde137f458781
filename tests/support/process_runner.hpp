// Starts a program the way a user's shell would and waits for it, on POSIX
// systems and on Windows alike.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace brelk::testing {

// How a process ended: by exit with a status, or by a signal (POSIX).
struct ProcessEnd {
  int status = -1;  // the exit status; -1 when it did not exit
  int signal = 0;   // the signal that ended it; 0 when none did
};

// The one number a shell shows for it ($?): the status, or 128 + the signal.
int shell_status(const ProcessEnd& end);

#ifndef _WIN32
// From what waitpid reported.
ProcessEnd process_end_of(int wait_status);
#endif

// Runs `command` (the program's path, then its arguments, all UTF-8) with
// `folder` as its current folder and its standard output written to the file
// `output`. Returns its shell_status; -1 when it could not be started.
int run_process(const std::vector<std::string>& command, const std::filesystem::path& folder,
                const std::filesystem::path& output);

}  // namespace brelk::testing

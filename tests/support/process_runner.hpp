// Starts a program the way a user's shell would and waits for it, on POSIX
// systems and on Windows alike.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace brelk::testing {

// Runs `command` (the program's path, then its arguments, all UTF-8) with
// `folder` as its current folder and its standard output written to the file
// `output`. Returns its exit status; 128 + the signal's number when a signal
// ended it; -1 when it could not be started.
int run_process(const std::vector<std::string>& command, const std::filesystem::path& folder,
                const std::filesystem::path& output);

}  // namespace brelk::testing

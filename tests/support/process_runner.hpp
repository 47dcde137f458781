// Starts a program the way a user's shell would and waits for it, on POSIX
// systems and on Windows alike.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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

// What a process started on a POSIX system gets besides its command line.
struct ProcessSetup {
  std::filesystem::path folder;  // its current folder
  std::filesystem::path output;  // its standard output, created (emptied or appended to); or
  bool append = false;
  int output_descriptor = -1;                        // this descriptor, when not -1
  std::optional<std::uint64_t> file_size_limit;      // ulimit -f, in bytes
  std::optional<std::uint64_t> address_space_limit;  // ulimit -v, in bytes
  int ignored_signal = 0;                            // ignored from the start, as under nohup
};

// Starts `command` (the program's path, then its arguments) as a shell
// would: every signal at its default action but `ignored_signal`, none
// blocked, and no core file (a signal that dumps core leaves nothing in the
// folder). Returns its process id, -1 when it cannot; a program that cannot
// be run exits with 127.
int start_process(const std::vector<std::string>& command, const ProcessSetup& setup);

// Waits for the process to end.
ProcessEnd wait_process(int pid);
#endif

#ifdef _WIN32
// Starts `command` (the program's path, then its arguments, all UTF-8) in
// `folder`, on the same console, with the inheritable handle `output` (a
// file, a console screen buffer) as its standard output. Returns the
// process's handle, nullptr when it cannot be started.
void* start_process(const std::vector<std::string>& command, const std::filesystem::path& folder,
                    void* output);

// Waits for the process to end and closes its handle; returns its exit code
// (as a signed number: 0xC000013A is negative), -1 when none can be had.
int wait_process(void* process);

// The file `output`, created or emptied, as an inheritable handle for
// start_process (nullptr when it cannot be); the caller closes it.
void* create_output(const std::filesystem::path& output);
#endif

// Runs `command` (the program's path, then its arguments, all UTF-8) with
// `folder` as its current folder and its standard output written to the file
// `output`. Returns its shell_status; -1 when it could not be started.
int run_process(const std::vector<std::string>& command, const std::filesystem::path& folder,
                const std::filesystem::path& output);

}  // namespace brelk::testing

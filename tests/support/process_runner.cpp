/*
 * Runs a child program in a given folder with its standard output redirected, and reduces the way
 * it ended to one number. Both platforms follow the same path: run_process starts the child, waits
 * for it and returns the status, or -1 when it could not start. The Windows half passes handles:
 * the child inherits the output handle, and wait_process closes the process handle, which is then
 * unusable. The POSIX half forks, prepares the child between fork and execve, and reports failures
 * there as exit statuses 126 and 127.
 */
#include "support/process_runner.hpp"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace brelk::testing {

namespace fs = std::filesystem;

// Signal 9 gives 137 and exit status 3 gives 3. An end that is neither, {-1, 0}, stays -1.
int shell_status(const ProcessEnd& end) {
  return end.signal != 0 ? 128 + end.signal : end.status;
}

#ifndef _WIN32
ProcessEnd process_end_of(int wait_status) {
  // WTERMSIG and WEXITSTATUS mean something only after their matching test, so the signal case is
  // settled first.
  if (WIFSIGNALED(wait_status)) return {-1, WTERMSIG(wait_status)};
  return {WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1, 0};
}
#endif

#ifdef _WIN32

namespace {

// The first call measures and the second fills. Empty text returns early because the conversion
// reports a length of 0 as a failure, which would throw here.
std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) throw std::invalid_argument("not UTF-8: " + text);
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        result.data(), size);
  return result;
}

// Quotes one argument so that the C runtime's command-line parsing gives it
// back unchanged: backslashes count only before a quote.
void append_quoted(std::wstring& line, const std::wstring& argument) {
  // An empty argument needs its quotes, or it would vanish from the command line. Backslashes
  // alone need none.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  // Backslashes wait here until the next character decides their number: one before a quote
  // becomes 2 x 1 + 1 = 3, one before a letter stays 1, and one at the end becomes 2, so that the
  // closing quote is not escaped.
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');  // before the closing quote
  line += L'"';
}

}  // namespace

void* start_process(const std::vector<std::string>& command, const fs::path& folder, void* output) {
  if (command.empty()) return nullptr;
  // A relative program path is resolved against this process's current folder, not against
  // `folder`.
  const std::wstring program = fs::absolute(fs::path(wide(command[0]))).wstring();
  std::wstring line;
  for (std::size_t i = 0; i < command.size(); ++i) {
    if (i > 0) line += L' ';
    append_quoted(line, i == 0 ? program : wide(command[i]));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  // With this flag the child takes all three handles from here, so input and error must be filled
  // in too, though only the output differs.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  const std::wstring where = fs::absolute(folder).wstring();
  // The command line goes in as a writable buffer because CreateProcessW may change it. TRUE lets
  // the child inherit the output handle.
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        where.c_str(), &startup, &process)) {
    return nullptr;
  }
  ::CloseHandle(process.hThread);
  return process.hProcess;
}

int wait_process(void* process) {
  ::WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  const BOOL got = ::GetExitCodeProcess(process, &code);
  ::CloseHandle(process);
  // A crash ends the process with its exception code (0xC0000005 and the
  // like), which stays visible as a negative status.
  return got ? static_cast<int>(code) : -1;
}

void* create_output(const fs::path& output) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE out = ::CreateFileW(fs::absolute(output).c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Failure becomes nullptr, so that callers have one value to test.
  return out == INVALID_HANDLE_VALUE ? nullptr : out;
}

int run_process(const std::vector<std::string>& command, const fs::path& folder,
                const fs::path& output) {
  const HANDLE out = create_output(output);
  if (out == nullptr) return -1;
  // The child holds its own inherited copy of the handle, so this one can be closed whether or not
  // the start succeeded.
  const HANDLE process = start_process(command, folder, out);
  ::CloseHandle(out);
  return process == nullptr ? -1 : wait_process(process);
}

#else

int start_process(const std::vector<std::string>& command, const ProcessSetup& setup) {
  if (command.empty()) return -1;
  // Everything the child needs is made before the fork: after it, the child
  // makes only async-signal-safe calls until exec.
  std::vector<std::string> words = command;
  // Made absolute before the child changes folder, since execve would otherwise look for a
  // relative path inside `folder`.
  words[0] = fs::absolute(command[0]).string();
  // These pointers reach into `words`, which must not change or go away before execve.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string folder = setup.folder.string();
  const std::string output = setup.output.empty() ? "" : fs::absolute(setup.output).string();
  const int output_flags = O_WRONLY | O_CREAT | (setup.append ? O_APPEND : O_TRUNC);
  std::vector<char*> environment;
  for (char** variable = environ; *variable != nullptr; ++variable)
    environment.push_back(*variable);
#ifdef BRELK_COVERAGE
  // Under a file-size limit a coverage build's counts, written as the program
  // ends, would be cut at the limit (and the next program's merge of them
  // fail) or end it by SIGXFSZ: such a program writes them nowhere, silently.
  std::string no_counts = "GCOV_PREFIX=/dev/null/no-counts";
  std::string no_errors = "GCOV_ERROR_FILE=/dev/null";
  // Both strings live outside this block because `environment` keeps pointers to their characters.
  if (setup.file_size_limit) {
    environment.push_back(no_counts.data());
    environment.push_back(no_errors.data());
  }
#endif
  environment.push_back(nullptr);
  const pid_t pid = ::fork();
  // Returns in the parent, and also with -1 when the fork failed. What follows runs in the child,
  // which leaves by _exit so that it neither flushes the parent's copied stdio buffers nor runs
  // its exit handlers.
  if (pid != 0) return pid;
  int out = setup.output_descriptor;
  if (out < 0) out = ::open(output.c_str(), output_flags, 0644);
  if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::chdir(folder.c_str()) != 0) ::_exit(126);
  const rlimit no_core{0, 0};
  if (::setrlimit(RLIMIT_CORE, &no_core) != 0) ::_exit(126);
  if (setup.file_size_limit) {
    // Soft and hard limit are set alike, so an unprivileged program cannot raise its own limit
    // again.
    const rlimit limit{*setup.file_size_limit, *setup.file_size_limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
  }
  if (setup.address_space_limit) {
    const rlimit limit{*setup.address_space_limit, *setup.address_space_limit};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
  }
  // An ignored signal stays ignored across execve, hence the reset. SIGKILL and SIGSTOP refuse the
  // call, which does no harm.
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    ::signal(signal_number, SIG_DFL);  // whatever the test runner set
  }
  // Must follow the loop, which would undo it.
  if (setup.ignored_signal != 0) ::signal(setup.ignored_signal, SIG_IGN);
  // The signal mask survives execve as well, so a signal blocked by the test runner would stay
  // blocked in the program.
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(argv[0], argv.data(), environment.data());
  ::_exit(127);
}

ProcessEnd wait_process(int pid) {
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0) {
    // An interrupted wait is repeated. Another error yields the default ProcessEnd, which
    // shell_status turns into -1.
    if (errno != EINTR) return {};
  }
  return process_end_of(wait_status);
}

int run_process(const std::vector<std::string>& command, const fs::path& folder,
                const fs::path& output) {
  ProcessSetup setup;
  setup.folder = folder;
  setup.output = output;
  const int pid = start_process(command, setup);
  // A negative id must not reach waitpid, where -1 means whichever child ends first.
  if (pid < 0) return -1;
  return shell_status(wait_process(pid));
}

#endif

}  // namespace brelk::testing

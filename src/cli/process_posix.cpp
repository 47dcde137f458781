// The command's process on Linux and other POSIX systems: the ending
// signals, the arguments, the line.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "brelk.h"
#include "cli/process.hpp"

#ifdef BRELK_COVERAGE
extern "C" void brelk_write_coverage_counts(void);  // tests/support/coverage_counts.c
#endif

namespace brelk_cli {

namespace {

// Every signal whose default action ends the process, but SIGKILL and SIGSTOP
// (which cannot be caught), SIGPIPE (ignored, so that the line's write fails
// instead) and SIGXFSZ (which the library keeps from reaching the process
// while it writes). The real-time signals are added in ending_signals().
constexpr int kEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPOLL  // SIGIO on Linux; where SIGIO stands alone (BSD) it is ignored by default
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

sigset_t ending_signals() {
  sigset_t signals;
  ::sigemptyset(&signals);
  for (const int signal_number : kEndingSignals) ::sigaddset(&signals, signal_number);
#ifdef SIGRTMIN
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    ::sigaddset(&signals, signal_number);
  }
#endif
  return signals;
}

// Removes the temporary files, then ends the process by the same signal. The
// handler stays installed while it cleans up, so a second copy of the
// signal (on another thread, or just before this one's mask held) runs the
// cleanup too rather than ending the process in the middle of it. Only then
// is the default action put back; the signal raised here is blocked until
// the handler returns and is delivered then (a fault signal also recurs
// when its instruction runs again).
void end_by_signal(int signal_number) {
  const int saved_errno = errno;
  brelk_remove_temporary_files();
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  ::sigemptyset(&standard.sa_mask);
  ::sigaction(signal_number, &standard, nullptr);
  ::raise(signal_number);
  errno = saved_errno;
#ifdef BRELK_COVERAGE
  brelk_write_coverage_counts();  // a process a signal ends never writes them itself
#endif
}

// The handler's own stack, so that it runs after the main thread's stack has
// overflowed too (the library gives its writer thread one of its own).
alignas(16) char g_handler_stack[64 * 1024];

}  // namespace

void prepare_process() {
  stack_t handler_stack{};
  handler_stack.ss_sp = g_handler_stack;
  handler_stack.ss_size = sizeof g_handler_stack;
  ::sigaltstack(&handler_stack, nullptr);
  // A closed standard output fails the line's write instead of ending the run.
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction ending {};
  ending.sa_handler = end_by_signal;
  ending.sa_mask = ending_signals();  // one handler at a time in each thread
  ending.sa_flags = SA_ONSTACK;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (::sigismember(&ending.sa_mask, signal_number) != 1) continue;
    // A signal ignored by whoever started brelk (nohup) stays ignored.
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0) continue;
    if (current.sa_handler != SIG_IGN) ::sigaction(signal_number, &ending, nullptr);
  }
}

std::vector<std::string> command_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool write_line(std::string_view text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t put = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
    if (put > 0) {
      written += static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd writable{STDOUT_FILENO, POLLOUT, 0};
      ::poll(&writable, 1, -1);  // a non-blocking output that is full
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace brelk_cli

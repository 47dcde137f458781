/* A C program that uses libbrelk as an application would, for the tests of
 * what the library promises every caller about signals and limits:
 *
 *   library_caller once NAME     converts NAME once and prints the status's
 *                                number, the frame, the pictures and the line
 *   library_caller handler NAME  installs its own SIGINT and SIGTERM handler,
 *                                which calls brelk_remove_temporary_files and
 *                                ends the process by the signal, then
 *                                converts NAME again and again until ended
 *
 * A handler that runs on a thread other than the program's own exits 99:
 * the library starts no thread of its own, so that never happens. */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "brelk.h"

static pthread_t main_thread;

#ifdef BRELK_COVERAGE
void brelk_write_coverage_counts(void); /* support/coverage_counts.c */
#endif

static void end_by_signal(int signal_number) {
  struct sigaction standard;
  if (!pthread_equal(pthread_self(), main_thread)) _exit(99);
  brelk_remove_temporary_files();
  memset(&standard, 0, sizeof standard);
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(signal_number, &standard, NULL);
  raise(signal_number);
#ifdef BRELK_COVERAGE
  brelk_write_coverage_counts(); /* a process a signal ends never writes them itself */
#endif
}

int main(int argc, char **argv) {
  char line[4096];
  brelk_result result = BRELK_RESULT_INIT;
  int round;
  if (argc != 3) {
    fputs("usage: library_caller once|handler NAME\n", stderr);
    return 2;
  }
  main_thread = pthread_self();
  if (strcmp(argv[1], "handler") == 0) {
    struct sigaction ending;
    memset(&ending, 0, sizeof ending);
    ending.sa_handler = end_by_signal;
    sigfillset(&ending.sa_mask);
    sigaction(SIGINT, &ending, NULL);
    sigaction(SIGTERM, &ending, NULL);
    for (round = 0; round < 10000; ++round) {
      if (brelk_convert_file(argv[2], NULL, line, sizeof line, NULL) != BRELK_OK) {
        puts(line);
        return 1;
      }
    }
    return 0;
  }
  brelk_convert_file(argv[2], NULL, line, sizeof line, &result);
  printf("%d %d %d %s\n", (int)result.status, result.frame, result.frames, line);
  return 0;
}

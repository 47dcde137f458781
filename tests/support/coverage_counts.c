/* A coverage build's line counts for a process that a signal ends. gcc's
 * runtime writes them when a process exits, never when a signal ends it, so
 * the ending handlers of the command and of tests/library_caller.c call
 * brelk_write_coverage_counts() before they end the process.
 *
 * The runtime allocates and opens files as it writes, and the handler may
 * have stopped its thread inside malloc or stdio: writing from the handler
 * itself corrupts the heap or waits forever on a lock its own thread holds.
 * So a thread of its own, started before main with every signal blocked,
 * writes them, and the handler waits for it a few seconds at most: where the
 * interrupted code holds a lock the writer needs, that one process's counts
 * are lost, and the process still ends by its signal. Linked only into the
 * programs of a coverage build (BRELK_COVERAGE). */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>

void __gcov_dump(void); /* gcc's: writes every count now */
void brelk_write_coverage_counts(void);

static sem_t asked;   /* posted by the handler */
static sem_t written; /* posted by the writer once the counts are on disk */
static int writer_running;

static void *write_counts_when_asked(void *unused) {
  (void)unused;
  for (;;) {
    if (sem_wait(&asked) != 0) continue;
    __gcov_dump();
    sem_post(&written);
  }
  return NULL;
}

__attribute__((constructor)) static void start_count_writer(void) {
  pthread_t thread;
  pthread_attr_t attributes;
  sigset_t every_signal;
  sigset_t previous;
  if (sem_init(&asked, 0, 0) != 0 || sem_init(&written, 0, 0) != 0) return;
  /* The writer inherits a mask that blocks every signal, so that no signal
   * is ever handled on it; a small stack keeps the address-space limits of
   * the tests as they are. */
  sigfillset(&every_signal);
  pthread_sigmask(SIG_SETMASK, &every_signal, &previous);
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  writer_running = pthread_create(&thread, &attributes, write_counts_when_asked, NULL) == 0;
  pthread_attr_destroy(&attributes);
  pthread_sigmask(SIG_SETMASK, &previous, NULL);
}

/* Async-signal-safe: a post, the clock and a bounded wait. */
void brelk_write_coverage_counts(void) {
  struct timespec deadline;
  const int saved_errno = errno;
  if (!writer_running || clock_gettime(CLOCK_REALTIME, &deadline) != 0) return;
  deadline.tv_sec += 5;
  sem_post(&asked);
  while (sem_timedwait(&written, &deadline) != 0 && errno == EINTR) {
  }
  errno = saved_errno;
}

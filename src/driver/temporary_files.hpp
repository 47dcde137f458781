// The temporary picture files being written, noted where the command's
// ending handler (a signal handler on POSIX, the console handler thread on
// Windows) finds them, so that ending the process never leaves one behind.
//
// Any number of threads may write pictures at once: each temporary file
// takes one of kTemporarySlots slots for as long as it exists (a thread
// waits for a free slot when all are taken). A slot is claimed before the
// file is created, published once it exists, unpublished after the rename
// or the removal, and freed. The creation and the publication, like the
// rename or removal and the unpublication, happen as one "file step": the
// ending signals are blocked in the thread meanwhile, and the handler waits
// until no step is under way. The handler first marks the process as ending;
// a thread that then begins a file step never returns from it (the process
// is ending), so no new temporary file is created and none renamed once the
// handler has removed those it found.
//
// A handler that runs on a thread inside a file step (a crash there, or
// abort()) does not wait for that step: it removes what is published.
//
// Everything the handler touches is lock-free atomics, fixed-size memory and
// one thread-local flag, and it calls only async-signal-safe functions.
#pragma once

#include <cstddef>

#include "driver/file_layer.hpp"
#include "driver/platform.hpp"

namespace brelk {

inline constexpr std::size_t kTemporarySlots = 64;

// A claimed slot, until released.
struct TemporarySlot {
  std::size_t index = kTemporarySlots;
};

// Claims a free slot, waiting for one when all are taken.
TemporarySlot claim_temporary_slot();
// Notes that `name` now exists in `folder`; `folder` must stay open until
// the slot is unpublished. Call inside a file step only.
void publish_temporary(const TemporarySlot& slot, const PictureFolder& folder, const char* name);
// Notes that the file is gone (renamed or removed). Call inside a file step only.
void unpublish_temporary(const TemporarySlot& slot);
void release_temporary_slot(TemporarySlot& slot);

// Runs `step` as a file step (see above).
template <typename Step>
void as_file_step(Step&& step);

// The temporary files published now: 0 whenever no picture is being stored.
std::size_t published_temporary_files();

// For the ending handler: marks the process as ending, waits until no file
// step is under way, and removes every published temporary file.
void remove_temporary_files_for_the_end();

// ---- Supplied by platform_posix.cpp and platform_windows.cpp ---------------

// Runs step(context) with the asynchronous signals blocked in this thread
// (pthread_sigmask), all but the ones a fault or abort() raises; on Windows
// simply runs it.
void with_ending_signals_blocked(void (*step)(void*), void* context);
// Never returns: the process is ending by the hand of another thread.
[[noreturn]] void wait_for_the_end();
// Sleeps a moment; async-signal-safe.
void pause_briefly();
// Removes `name` in `folder`; async-signal-safe on POSIX.
void remove_at_the_end(const PictureFolder& folder, const char* name);

// ---- Implementation of as_file_step ------------------------------------------

// Counts the file step under way in this thread; returns only when the
// process is not ending.
void begin_file_step();
void end_file_step();

template <typename Step>
void as_file_step(Step&& step) {
  struct Context {
    Step& step;
  } context{step};
  with_ending_signals_blocked(
      [](void* opaque) {
        Context& inside = *static_cast<Context*>(opaque);
        begin_file_step();
        struct Ended {
          ~Ended() { end_file_step(); }
        } ended;
        inside.step();
      },
      &context);
}

}  // namespace brelk

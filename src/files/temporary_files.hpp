// The temporary-file table: the temporary picture files being written,
// noted where the ending handler (a signal handler on POSIX, the console
// handler thread on Windows, through brelk_remove_temporary_files) finds
// them, so that ending the process never leaves one behind; and the file
// step, the unit in which a temporary file is created or put in place.
//
// Any number of threads may store pictures at once: each temporary file
// takes one of kTemporaryEntries entries of the table for as long as it
// exists (a thread waits for a free entry when all are taken). An entry is
// claimed before the file is created, published once it exists, unpublished
// after the rename or the removal, and freed. The creation and the
// publication, like the rename or removal and the unpublication, happen as
// one file step: the ending signals are blocked in the thread meanwhile, and
// the handler waits until no step is under way. The handler first marks the
// process as ending; a thread that then begins a file step never returns
// from it (the process is ending), so no new temporary file is created and
// none renamed once the handler has removed those it found.
//
// A handler that runs on a thread inside a file step (a crash there, or
// abort()) does not wait for that step: it removes what is published.
//
// Everything the handler touches is lock-free atomics, fixed-size memory and
// one thread-local flag, and it calls only async-signal-safe functions.
#pragma once

#include <cstddef>
#include <string_view>

#include "files/picture_file.hpp"
#include "files/system.hpp"

namespace brelk {

// Temporary picture names: the prefix, kRandomLetters letters and digits, the
// suffix, always kTemporaryNameLength bytes.
inline constexpr std::string_view kTemporaryPrefix = ".brelk-";
inline constexpr std::string_view kTemporarySuffix = ".tmp";
inline constexpr std::size_t kRandomLetters = 10;
inline constexpr std::size_t kTemporaryNameLength =
    kTemporaryPrefix.size() + kRandomLetters + kTemporarySuffix.size();

inline constexpr std::size_t kTemporaryEntries = 64;

// A claimed entry of the table, until released.
struct TemporaryEntry {
  std::size_t index = kTemporaryEntries;
};

// Claims a free entry, waiting for one when all are taken.
TemporaryEntry claim_temporary_entry(const System& os);
// Notes that `name` now exists in `folder`; `folder` must stay open until
// the entry is unpublished. Call inside a file step only.
void publish_temporary(const TemporaryEntry& entry, const PictureFolder& folder, const char* name);
// Notes that the file is gone (renamed or removed). Call inside a file step only.
void unpublish_temporary(const TemporaryEntry& entry);
void release_temporary_entry(TemporaryEntry& entry);

// Runs `step` as a file step (see above).
template <typename Step>
void as_file_step(const System& os, Step&& step);

// The temporary files published now: 0 whenever no picture is being stored.
std::size_t published_temporary_files();

// For the ending handler: marks the process as ending, waits until no file
// step is under way, and removes every published temporary file with the
// primitives of `os`.
void remove_temporary_files_for_the_end(const System& os);

// ---- Implementation of as_file_step ------------------------------------------

// Counts the file step under way in this thread; returns only when the
// process is not ending.
void begin_file_step(const System& os);
void end_file_step();

template <typename Step>
void as_file_step(const System& os, Step&& step) {
  struct Context {
    const System& os;
    Step& step;
  } context{os, step};
  os.with_ending_signals_blocked(
      [](void* opaque) {
        Context& inside = *static_cast<Context*>(opaque);
        begin_file_step(inside.os);
        struct Ended {
          ~Ended() { end_file_step(); }
        } ended;
        inside.step();
      },
      &context);
}

}  // namespace brelk

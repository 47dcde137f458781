// The operating-system primitives the file and process layer is written
// over, in one record: system_posix.cpp and system_windows.cpp each fill it
// for their system (this_system()), the portable steps of this folder take
// it as an argument, and a test copies it and replaces any primitive (a
// close that fails, a create that plants a link at the very name it is asked
// for) to see what the steps make of it. Nothing else in brelk touches the
// system.
//
// Names are UTF-8 strings everywhere in brelk; on Windows the primitives turn
// them into UTF-16 for the wide-character file interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brelk {

// A descriptor (POSIX) or a HANDLE (Windows); kNoFile for none.
using NativeFile = std::intptr_t;
inline constexpr NativeFile kNoFile = -1;

// What a read or write primitive returns besides a count of bytes.
inline constexpr std::ptrdiff_t kFailed = -1;
inline constexpr std::ptrdiff_t kInterrupted = -2;  // by a signal, before any byte: try again
inline constexpr std::ptrdiff_t kWouldBlock =
    -3;  // a non-blocking output is full: wait, then again

// What size_of returns for an input that is not a regular (disk) file.
inline constexpr std::int64_t kUnknownLength = -2;

enum class Created { file, name_taken, failed };

struct PictureFolder;  // picture_file.hpp

// None of them throws.
struct System {
  // Reading: opens the container `name`, a file of `folder` (its folder
  // part is the folder's prefix), for reading; kNoFile on failure. On POSIX
  // it is looked up in the folder opened before (by its handle), so that a
  // folder renamed or replaced meanwhile changes nothing; where the folder
  // could not be opened, and on Windows (where the open folder cannot be
  // renamed), by its name.
  NativeFile (*open_input)(const PictureFolder& folder, const std::string& name);
  // The size of a regular file, kUnknownLength for a pipe or a device,
  // kFailed when it cannot be told.
  std::int64_t (*size_of)(NativeFile input);
  // Reads up to `most` bytes: their count, 0 at the end, kFailed or kInterrupted.
  std::ptrdiff_t (*read)(NativeFile input, std::uint8_t* into, std::size_t most);

  // The pictures' folder: its name is the folder part of split_name.
  NativeFile (*open_folder)(const std::string& prefix);
  void (*close_folder)(NativeFile folder);
  // Creates `name` in the folder: a new file, never one that exists, never
  // through a link (name_taken when anything stands at the name).
  Created (*create_new)(const PictureFolder& folder, const char* name, NativeFile& file);
  // Writes up to `size` bytes: their count, kFailed, kInterrupted or kWouldBlock.
  std::ptrdiff_t (*write)(NativeFile file, const std::uint8_t* bytes, std::size_t size);
  // Waits until `file` can take bytes again after kWouldBlock.
  void (*wait_writable)(NativeFile file);
  bool (*close)(NativeFile file);
  // Makes the file's bytes reach the disk (fdatasync, FlushFileBuffers).
  bool (*sync_file)(NativeFile file);
  // Makes the folder's entries (the renames into it) reach the disk: fsync
  // of the folder on POSIX; true on Windows, which has no such call for a
  // folder (NTFS journals its entries).
  bool (*sync_folder)(const PictureFolder& folder);
  // Renames `from` over `to`, both in the folder, replacing what stands at `to`.
  bool (*rename)(const PictureFolder& folder, const char* from, const std::string& to);
  // Removes `name` in the folder. The ending handler calls it too: on POSIX
  // it is async-signal-safe.
  void (*remove)(const PictureFolder& folder, const char* name);

  // Mixed into the temporary names, so that processes differ from the first name on.
  std::uint64_t (*process_id)();

  // Runs step(context) with the asynchronous signals blocked in this thread
  // (pthread_sigmask), all but the ones a fault or abort() raises: a file
  // step (temporary_files.hpp). On Windows simply runs it: the console
  // handler waits for the step instead.
  void (*with_ending_signals_blocked)(void (*step)(void*), void* context);
  // Runs step(context) with every signal blocked in this thread, so that a
  // thread it starts inherits that mask; on Windows simply runs it.
  void (*with_all_signals_blocked)(void (*step)(void*), void* context);
  // Runs step(context) with a signal stack of its own for this thread (where
  // one can be had), so that a handler installed with SA_ONSTACK runs even
  // after the thread's stack has overflowed; on Windows simply runs it.
  void (*with_signal_stack)(void (*step)(void*), void* context);
  // Never returns: the process is ending by the hand of another thread.
  void (*wait_for_the_end)();
  // Sleeps a moment; async-signal-safe.
  void (*pause_briefly)();
};

// This system's primitives, from system_posix.cpp or system_windows.cpp;
// a constant, so that the ending handler may reach it.
const System& this_system();

}  // namespace brelk

// The store thread and the two bitmap slots it shares with the drawing
// thread (store_thread.hpp).
#include "lib/store_thread.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "picture/bitmap.hpp"

namespace brelk {

namespace {

// A bitmap handed to the store thread: the frame's record (which owns its
// name) and the bitmap slot its bytes stay in until the store returns.
struct QueuedBitmap {
  FrameBitmap bitmap;
  int slot = 0;
};

// One of the two bitmap slots. `busy`: handed to the thread, queued or
// being stored (under the mutex); the buffer itself is touched by the
// drawing thread alone, and only while the slot is not busy.
struct BitmapSlot {
  BitmapBuffer buffer{};
  bool busy = false;
};

// The store thread of one run: two bitmap slots, and the queue of bitmaps
// handed to the thread, stored in order. The drawing thread draws into a
// slot that is not busy, so it may draw frame N + 2 as soon as frame N is
// stored while frame N + 1 waits in the queue; the thread goes from one
// picture to the next without waiting to be woken.
struct StoreThread {
  const BitmapSink& store;
  const System& os;
  const StoreThreadSettings& settings;
  BitmapSlot slots[2]{};
  int drawing = 0;         // the slot the frame being drawn is in (drawing thread only)
  bool no_thread = false;  // a thread could not be started: every picture is stored at once

  std::mutex mutex{};
  std::condition_variable changed{};
  std::deque<QueuedBitmap> queue{};  // the front one is being stored
  std::optional<Failure> failure{};  // the failed store; nothing is stored after it
  int pictures = 0;
  bool closing = false;
  std::thread worker{};

  ~StoreThread();
};

// Stores `bitmap`; a Failure names its frame.
void store_naming_frame(const BitmapSink& store, const FrameBitmap& bitmap) {
  try {
    store(bitmap);
  } catch (Failure& failure) {
    failure.frame = bitmap.number;
    throw;
  }
}

void store_in_order(StoreThread& thread) {
  std::unique_lock lock(thread.mutex);
  for (;;) {
    thread.changed.wait(lock, [&thread] { return !thread.queue.empty() || thread.closing; });
    if (thread.queue.empty()) return;
    const QueuedBitmap& queued = thread.queue.front();
    if (!thread.failure) {
      lock.unlock();
      std::optional<Failure> failed;
      try {
        store_naming_frame(thread.store, queued.bitmap);
      } catch (const Failure& failure) {
        failed = failure;
      } catch (...) {
        // std::bad_alloc, or anything else an allocation can throw: as the
        // run reports it on its own thread.
        failed = Failure{FailureKind::out_of_memory, {}, queued.bitmap.number};
      }
      lock.lock();
      if (failed) {
        thread.failure = std::move(failed);
      } else {
        ++thread.pictures;
      }
    }
    // After a failed store the pictures behind it are dropped unstored.
    thread.slots[queued.slot].busy = false;
    thread.queue.pop_front();
    thread.changed.notify_all();
  }
}

// The thread itself, on a signal stack of its own: a crash of a store (a
// stack overflow included) still reaches an ending handler that asked for it.
void run_store_thread(StoreThread& thread) {
  thread.os.with_signal_stack(
      [](void* opaque) { store_in_order(*static_cast<StoreThread*>(opaque)); }, &thread);
}

// Throws the failure of a store, if one failed (under the lock).
void throw_failed_store(const StoreThread& thread) {
  if (thread.failure) throw *thread.failure;
}

// Waits until every picture handed to the thread is stored; throws the
// failure of a store that failed.
void wait_for_stores(StoreThread& thread) {
  std::unique_lock lock(thread.mutex);
  thread.changed.wait(lock, [&thread] { return thread.queue.empty(); });
  throw_failed_store(thread);
}

// Waits for the thread's pictures and ends the thread; the failure of a
// store, if one failed.
std::optional<Failure> finish(StoreThread& thread) {
  {
    std::unique_lock lock(thread.mutex);
    thread.changed.wait(lock, [&thread] { return thread.queue.empty(); });
    thread.closing = true;
    thread.changed.notify_all();
  }
  if (thread.worker.joinable()) thread.worker.join();
  return thread.failure;
}

StoreThread::~StoreThread() {
  finish(*this);
}

bool thread_started(StoreThread& thread) {
  if (thread.worker.joinable()) return true;
  if (thread.no_thread) return false;
  // The thread inherits this thread's mask with every signal blocked, so
  // that the caller's handlers never run on it.
  struct Start {
    StoreThread& thread;
    bool started = false;
  } start{thread};
  thread.os.with_all_signals_blocked(
      [](void* opaque) {
        Start& inside = *static_cast<Start*>(opaque);
        try {
          inside.thread.worker = std::thread(run_store_thread, std::ref(inside.thread));
          inside.started = true;
        } catch (const std::system_error&) {
          inside.thread.no_thread = true;  // no thread to be had: store as a single thread does
        }
      },
      &start);
  return start.started;
}

// The memory of the next frame's bitmap, in a slot that is not busy (waiting
// for one to be stored if both are). A second bitmap is made only while both
// fit the allowance; otherwise the other picture is waited for and its
// buffer is the only one. A buffer grows with a quarter to spare where that
// fits the allowance too, as canvases of a container differ a little in
// size from frame to frame.
std::span<std::uint8_t> bitmap_memory(StoreThread& thread, std::size_t size) {
  std::unique_lock lock(thread.mutex);
  thread.changed.wait(lock, [&thread] { return !thread.slots[0].busy || !thread.slots[1].busy; });
  throw_failed_store(thread);
  // A free slot; of two, the one the bitmap fits in, or else the larger.
  const auto fits = [size](const BitmapSlot* slot) { return size <= slot->buffer.capacity; };
  BitmapSlot* mine = &thread.slots[0];
  BitmapSlot* other = &thread.slots[1];
  if (mine->busy) {
    std::swap(mine, other);
  } else if (!other->busy && !fits(mine) &&
             (fits(other) || other->buffer.capacity > mine->buffer.capacity)) {
    std::swap(mine, other);
  }
  thread.drawing = mine == &thread.slots[0] ? 0 : 1;
  BitmapBuffer& buffer = mine->buffer;
  if (fits(mine)) return bitmap_bytes(buffer, size);

  const std::size_t allowance = thread.settings.overlap_bytes;
  const auto one_bitmap = [&] {
    thread.changed.wait(lock, [other] { return !other->busy; });
    throw_failed_store(thread);
    if (other->buffer.capacity > buffer.capacity) std::swap(buffer, other->buffer);
    other->buffer = {};
    return bitmap_bytes(buffer, size);
  };
  const std::size_t held = other->buffer.capacity;
  if (held + size > allowance) return one_bitmap();
  // Room to spare (and at least the other buffer's size, so that the two
  // stay alike) only where two such buffers would fit as well.
  const std::size_t spare = std::max(size + size / 4, held);
  const bool roomy = held + spare <= allowance && 2 * spare <= allowance;
  buffer = {};
  try {
    return bitmap_bytes(buffer, size, roomy ? spare : size);
  } catch (const std::bad_alloc&) {
    // The memory may be short only because of the other picture.
    if (held == 0) throw;
    return one_bitmap();
  }
}

// The run's sink: stores the picture at once when it is small, or too large
// for a second bitmap beside it, once every picture before it is stored;
// otherwise queues it for the thread, which stores it only once the
// pictures before it are stored.
void hand_over(StoreThread& thread, const FrameBitmap& bitmap) {
  const std::size_t size = bitmap.bytes.size();
  if (size < thread.settings.background_bytes || size > thread.settings.overlap_bytes ||
      !thread_started(thread)) {
    wait_for_stores(thread);
    store_naming_frame(thread.store, bitmap);
    std::lock_guard lock(thread.mutex);
    ++thread.pictures;
    return;
  }
  QueuedBitmap queued{bitmap, thread.drawing};
  {
    std::lock_guard lock(thread.mutex);
    throw_failed_store(thread);
    thread.slots[thread.drawing].busy = true;
    thread.queue.push_back(std::move(queued));
    thread.changed.notify_all();
  }
}

}  // namespace

StoredRun convert_and_store(std::span<const std::uint8_t> container, const std::string& base_name,
                            const BitmapSink& store, const System& os,
                            const StoreThreadSettings& settings, const ConversionOptions& limits) {
  StoredRun run;
  StoreThread thread{.store = store, .os = os, .settings = settings};
  try {
    ConversionOptions options = limits;
    options.bitmap_memory = [&thread](std::size_t size) { return bitmap_memory(thread, size); };
    convert_container(
        container, base_name, [&thread](const FrameBitmap& bitmap) { hand_over(thread, bitmap); },
        options);
  } catch (const Failure& failure) {
    // Running out of memory too: convert_container makes it a Failure.
    run.failure = failure;
  }
  // A failed store comes first: the frames after it were never stored.
  if (std::optional<Failure> stored = finish(thread)) run.failure = std::move(stored);
  run.pictures = thread.pictures;
  return run;
}

}  // namespace brelk

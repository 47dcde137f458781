#include "driver/picture_writer.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "driver/platform.hpp"
#include "picture/bitmap_writer.hpp"

namespace brelk {

namespace {

// A picture handed to the writer thread. Its bytes stay in the writer's slot
// until the store returns; the name is a copy, as the run's own is gone by
// then.
struct HandedPicture {
  int number = 0;
  std::string output_name;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::span<const std::uint8_t> bytes;
  bool complete = true;
  int slot = 0;
};

// One of the writer's two bitmaps. `busy`: handed to the thread, queued or
// being stored (under the mutex); the buffer itself is touched by the
// drawing thread alone, and only while the slot is not busy.
struct Slot {
  BitmapBuffer buffer{};
  bool busy = false;
};

// The writer of one run: two bitmap slots, and the queue of pictures handed
// to the writer thread, stored in order. The drawing thread draws into a
// slot that is not busy, so it may draw frame N + 2 as soon as frame N is
// stored while frame N + 1 waits in the queue; the thread goes from one
// picture to the next without waiting to be woken.
struct PictureWriter {
  const PictureStore& store;
  const PictureWriterSettings& settings;
  Slot slots[2]{};
  int drawing = 0;         // the slot the frame being drawn is in (drawing thread only)
  bool no_thread = false;  // a thread could not be started: every picture is stored at once

  std::mutex mutex{};
  std::condition_variable changed{};
  std::deque<HandedPicture> queue{};  // the front one is being stored
  std::optional<Failure> failure{};   // the failed store; nothing is stored after it
  int pictures = 0;
  bool closing = false;
  std::thread thread{};

  ~PictureWriter();
};

// Stores `bitmap`; a Failure names its frame.
void store_picture(const PictureStore& store, const FrameBitmap& bitmap) {
  try {
    store(bitmap);
  } catch (Failure& failure) {
    failure.frame = bitmap.number;
    throw;
  }
}

void run_writer_thread(PictureWriter& writer) {
  std::unique_lock lock(writer.mutex);
  for (;;) {
    writer.changed.wait(lock, [&writer] { return !writer.queue.empty() || writer.closing; });
    if (writer.queue.empty()) return;
    const HandedPicture& picture = writer.queue.front();
    if (!writer.failure) {
      lock.unlock();
      std::optional<Failure> failed;
      try {
        store_picture(writer.store, FrameBitmap{.number = picture.number,
                                                .output_name = picture.output_name,
                                                .width = picture.width,
                                                .height = picture.height,
                                                .bytes = picture.bytes,
                                                .complete = picture.complete});
      } catch (const Failure& failure) {
        failed = failure;
      } catch (...) {
        // std::bad_alloc, or anything else an allocation can throw: as the
        // run reports it on its own thread.
        failed = Failure{FailureKind::out_of_memory, {}, picture.number};
      }
      lock.lock();
      if (failed) {
        writer.failure = std::move(failed);
      } else {
        ++writer.pictures;
      }
    }
    // After a failed store the pictures behind it are dropped unstored.
    writer.slots[picture.slot].busy = false;
    writer.queue.pop_front();
    writer.changed.notify_all();
  }
}

// Throws the failure of a store, if one failed (under the lock).
void throw_failed_store(const PictureWriter& writer) {
  if (writer.failure) throw *writer.failure;
}

// Waits until every picture handed to the thread is stored; throws the
// failure of a store that failed.
void wait_for_stores(PictureWriter& writer) {
  std::unique_lock lock(writer.mutex);
  writer.changed.wait(lock, [&writer] { return writer.queue.empty(); });
  throw_failed_store(writer);
}

// Waits for the thread's pictures and ends the thread; the failure of a
// store, if one failed.
std::optional<Failure> finish(PictureWriter& writer) {
  {
    std::unique_lock lock(writer.mutex);
    writer.changed.wait(lock, [&writer] { return writer.queue.empty(); });
    writer.closing = true;
    writer.changed.notify_all();
  }
  if (writer.thread.joinable()) writer.thread.join();
  return writer.failure;
}

PictureWriter::~PictureWriter() {
  finish(*this);
}

bool thread_started(PictureWriter& writer) {
  if (writer.thread.joinable()) return true;
  if (writer.no_thread) return false;
  // The thread inherits this thread's mask with every signal blocked, so
  // that the caller's handlers never run on it.
  struct Start {
    PictureWriter& writer;
    bool started = false;
  } start{writer};
  with_all_signals_blocked(
      [](void* opaque) {
        Start& inside = *static_cast<Start*>(opaque);
        try {
          inside.writer.thread = std::thread(run_writer_thread, std::ref(inside.writer));
          inside.started = true;
        } catch (const std::system_error&) {
          inside.writer.no_thread = true;  // no thread to be had: store as a single thread does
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
std::span<std::uint8_t> bitmap_memory(PictureWriter& writer, std::size_t size) {
  std::unique_lock lock(writer.mutex);
  writer.changed.wait(lock, [&writer] { return !writer.slots[0].busy || !writer.slots[1].busy; });
  throw_failed_store(writer);
  // A free slot; of two, the one the bitmap fits in, or else the larger.
  const auto fits = [size](const Slot* slot) { return size <= slot->buffer.capacity; };
  Slot* mine = &writer.slots[0];
  Slot* other = &writer.slots[1];
  if (mine->busy) {
    std::swap(mine, other);
  } else if (!other->busy && !fits(mine) &&
             (fits(other) || other->buffer.capacity > mine->buffer.capacity)) {
    std::swap(mine, other);
  }
  writer.drawing = mine == &writer.slots[0] ? 0 : 1;
  BitmapBuffer& buffer = mine->buffer;
  if (fits(mine)) return bitmap_bytes(buffer, size);

  const std::size_t allowance = writer.settings.overlap_bytes;
  const auto one_bitmap = [&] {
    writer.changed.wait(lock, [other] { return !other->busy; });
    throw_failed_store(writer);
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
void hand_over(PictureWriter& writer, const FrameBitmap& bitmap) {
  const std::size_t size = bitmap.bytes.size();
  if (size < writer.settings.background_bytes || size > writer.settings.overlap_bytes ||
      !thread_started(writer)) {
    wait_for_stores(writer);
    store_picture(writer.store, bitmap);
    std::lock_guard lock(writer.mutex);
    ++writer.pictures;
    return;
  }
  HandedPicture picture{bitmap.number, bitmap.output_name, bitmap.width,  bitmap.height,
                        bitmap.bytes,  bitmap.complete,    writer.drawing};
  {
    std::lock_guard lock(writer.mutex);
    throw_failed_store(writer);
    writer.slots[writer.drawing].busy = true;
    writer.queue.push_back(std::move(picture));
    writer.changed.notify_all();
  }
}

}  // namespace

StoredRun convert_and_store(std::span<const std::uint8_t> container, const std::string& base_name,
                            const PictureStore& store, const PictureWriterSettings& settings,
                            const ConversionOptions& limits) {
  StoredRun run;
  PictureWriter writer{.store = store, .settings = settings};
  try {
    ConversionOptions options = limits;
    options.bitmap_memory = [&writer](std::size_t size) { return bitmap_memory(writer, size); };
    convert_container(
        container, base_name, [&writer](const FrameBitmap& bitmap) { hand_over(writer, bitmap); },
        options);
  } catch (const Failure& failure) {
    // Running out of memory too: convert_container makes it a Failure.
    run.failure = failure;
  }
  // A failed store comes first: the frames after it were never stored.
  if (std::optional<Failure> stored = finish(writer)) run.failure = std::move(stored);
  run.pictures = writer.pictures;
  return run;
}

}  // namespace brelk

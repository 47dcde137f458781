#include "driver/picture_writer.hpp"

#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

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
};

// The writer of one run: two bitmap buffers, the one the next frame is drawn
// into and the one the thread may be storing, and the hand-off between the
// drawing thread and the writer thread.
struct PictureWriter {
  const PictureStore& store;
  const PictureWriterSettings& settings;
  BitmapBuffer slots[2]{};
  int drawing = 0;         // the slot the next frame is drawn into (drawing thread only)
  bool no_thread = false;  // a thread could not be started: every picture is stored at once

  std::mutex mutex{};
  std::condition_variable changed{};
  std::optional<HandedPicture> handed{};  // being stored by the thread
  std::optional<Failure> failure{};       // the failed store; nothing is stored after it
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
    writer.changed.wait(lock, [&writer] { return writer.handed || writer.closing; });
    if (!writer.handed) return;
    const HandedPicture& picture = *writer.handed;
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
    } catch (const std::bad_alloc&) {
      failed = Failure{FailureKind::out_of_memory, {}};
    }
    lock.lock();
    if (failed) {
      writer.failure = std::move(failed);
    } else {
      ++writer.pictures;
    }
    writer.handed.reset();
    writer.changed.notify_all();
  }
}

// Waits until the picture handed to the thread is stored; throws its
// failure if its store failed.
void wait_for_store(PictureWriter& writer) {
  std::unique_lock lock(writer.mutex);
  writer.changed.wait(lock, [&writer] { return !writer.handed; });
  if (writer.failure) throw *writer.failure;
}

// Waits for the thread's last picture and ends the thread; the failure of a
// store, if one failed.
std::optional<Failure> finish(PictureWriter& writer) {
  {
    std::unique_lock lock(writer.mutex);
    writer.changed.wait(lock, [&writer] { return !writer.handed; });
    writer.closing = true;
  }
  writer.changed.notify_all();
  if (writer.thread.joinable()) writer.thread.join();
  return writer.failure;
}

PictureWriter::~PictureWriter() {
  finish(*this);
}

bool thread_started(PictureWriter& writer) {
  if (writer.thread.joinable()) return true;
  if (writer.no_thread) return false;
  try {
    writer.thread = std::thread(run_writer_thread, std::ref(writer));
    return true;
  } catch (const std::system_error&) {
    writer.no_thread = true;  // no thread to be had: store as a single thread does
    return false;
  }
}

// The memory of the next frame's bitmap, in the slot not being stored. A
// second bitmap is made only while both fit the allowance; otherwise the
// picture being stored is waited for and its buffer is the only one.
std::span<std::uint8_t> bitmap_memory(PictureWriter& writer, std::size_t size) {
  BitmapBuffer& mine = writer.slots[writer.drawing];
  BitmapBuffer& other = writer.slots[1 - writer.drawing];
  if (size <= mine.capacity) return bitmap_bytes(mine, size);
  const auto one_bitmap = [&] {
    wait_for_store(writer);
    if (other.capacity > mine.capacity) std::swap(mine, other);
    other = {};
    return bitmap_bytes(mine, size);
  };
  if (other.capacity + size > writer.settings.overlap_bytes) return one_bitmap();
  mine = {};
  try {
    return bitmap_bytes(mine, size);
  } catch (const std::bad_alloc&) {
    // The memory may be short only because of the picture being stored.
    if (other.capacity == 0) throw;
    return one_bitmap();
  }
}

// The run's sink: stores the picture at once when it is small, or too large
// for a second bitmap beside it, and otherwise hands it to the thread and
// draws the next frame into the other slot. Either way, only once the
// picture before it is stored.
void hand_over(PictureWriter& writer, const FrameBitmap& bitmap) {
  wait_for_store(writer);
  const std::size_t size = bitmap.bytes.size();
  if (size < writer.settings.background_bytes || size > writer.settings.overlap_bytes ||
      !thread_started(writer)) {
    store_picture(writer.store, bitmap);
    std::lock_guard lock(writer.mutex);
    ++writer.pictures;
    return;
  }
  HandedPicture picture{bitmap.number, bitmap.output_name, bitmap.width,
                        bitmap.height, bitmap.bytes,       bitmap.complete};
  {
    std::lock_guard lock(writer.mutex);
    writer.handed = std::move(picture);
  }
  writer.changed.notify_all();
  writer.drawing = 1 - writer.drawing;
}

}  // namespace

StoredRun convert_and_store(std::span<const std::uint8_t> container, const std::string& base_name,
                            const PictureStore& store, const PictureWriterSettings& settings) {
  StoredRun run;
  PictureWriter writer{.store = store, .settings = settings};
  try {
    ConversionOptions options;
    options.bitmap_memory = [&writer](std::size_t size) { return bitmap_memory(writer, size); };
    convert_container(
        container, base_name, [&writer](const FrameBitmap& bitmap) { hand_over(writer, bitmap); },
        options);
  } catch (const Failure& failure) {
    run.failure = failure;
  } catch (const std::bad_alloc&) {
    run.failure = Failure{FailureKind::out_of_memory, {}};
  }
  // A failed store comes first: the frames after it were never handed over.
  if (std::optional<Failure> stored = finish(writer)) run.failure = std::move(stored);
  run.pictures = writer.pictures;
  return run;
}

}  // namespace brelk

// The temporary-file table and the file steps (temporary_files.hpp).
#include "files/temporary_files.hpp"

#include <atomic>
#include <cstring>

namespace brelk {

namespace {

enum EntryState : int { kFree, kClaimed, kPublished };

struct NotedTemporary {
  std::atomic<int> state{kFree};
  // Written by the entry's owner before it publishes (release), read by the
  // handler only after it sees the entry published (acquire).
  const PictureFolder* folder = nullptr;
  char name[kTemporaryNameLength + 1] = {};
};

NotedTemporary g_table[kTemporaryEntries];
std::atomic<bool> g_ending{false};
std::atomic<int> g_file_steps{0};
// Whether this thread is inside a file step: a handler that runs on it (a
// crash or abort() inside the step) does not wait for its own step, which
// will never end.
thread_local volatile bool t_in_file_step = false;

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the ending handler may use lock-free atomics only");

}  // namespace

TemporaryEntry claim_temporary_entry(const System& os) {
  for (;;) {
    for (std::size_t i = 0; i < kTemporaryEntries; ++i) {
      int expected = kFree;
      if (g_table[i].state.compare_exchange_strong(expected, kClaimed, std::memory_order_acquire)) {
        return {i};
      }
    }
    os.pause_briefly();
  }
}

void publish_temporary(const TemporaryEntry& entry, const PictureFolder& folder, const char* name) {
  NotedTemporary& noted = g_table[entry.index];
  noted.folder = &folder;
  std::memcpy(noted.name, name, kTemporaryNameLength);
  noted.name[kTemporaryNameLength] = '\0';
  noted.state.store(kPublished, std::memory_order_release);
}

void unpublish_temporary(const TemporaryEntry& entry) {
  g_table[entry.index].state.store(kClaimed, std::memory_order_release);
}

// Only an unpublished entry is freed: a published one names a file that may
// still exist, and is unpublished inside a file step, never outside.
void release_temporary_entry(TemporaryEntry& entry) {
  if (entry.index >= kTemporaryEntries) return;
  int claimed = kClaimed;
  g_table[entry.index].state.compare_exchange_strong(claimed, kFree, std::memory_order_release,
                                                     std::memory_order_relaxed);
  entry.index = kTemporaryEntries;
}

std::size_t published_temporary_files() {
  std::size_t published = 0;
  for (const NotedTemporary& noted : g_table) {
    if (noted.state.load(std::memory_order_acquire) == kPublished) ++published;
  }
  return published;
}

// The step counter and the ending mark are sequentially consistent: either
// the step sees the mark and goes no further, or the handler sees the step
// and waits for it to end.
void begin_file_step(const System& os) {
  g_file_steps.fetch_add(1);
  t_in_file_step = true;
  if (g_ending.load()) {
    t_in_file_step = false;
    g_file_steps.fetch_sub(1);
    for (;;) os.wait_for_the_end();
  }
}

void end_file_step() {
  t_in_file_step = false;
  g_file_steps.fetch_sub(1);
}

void remove_temporary_files_for_the_end(const System& os) {
  g_ending.store(true);
  const int own = t_in_file_step ? 1 : 0;
  while (g_file_steps.load() != own) os.pause_briefly();
  for (const NotedTemporary& noted : g_table) {
    if (noted.state.load(std::memory_order_acquire) == kPublished) {
      os.remove(*noted.folder, noted.name);
    }
  }
}

}  // namespace brelk

#include "driver/temporary_files.hpp"

#include <atomic>
#include <cstring>

namespace brelk {

namespace {

enum SlotState : int { kFree, kClaimed, kPublished };

struct Slot {
  std::atomic<int> state{kFree};
  // Written by the slot's owner before it publishes (release), read by the
  // handler only after it sees the slot published (acquire).
  const PictureFolder* folder = nullptr;
  char name[kTemporaryNameLength + 1] = {};
};

Slot g_slots[kTemporarySlots];
std::atomic<bool> g_ending{false};
std::atomic<int> g_file_steps{0};
// Whether this thread is inside a file step: a handler that runs on it (a
// crash or abort() inside the step) does not wait for its own step, which
// will never end.
thread_local volatile bool t_in_file_step = false;

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the ending handler may use lock-free atomics only");

}  // namespace

TemporarySlot claim_temporary_slot() {
  for (;;) {
    for (std::size_t i = 0; i < kTemporarySlots; ++i) {
      int expected = kFree;
      if (g_slots[i].state.compare_exchange_strong(expected, kClaimed, std::memory_order_acquire)) {
        return {i};
      }
    }
    pause_briefly();
  }
}

void publish_temporary(const TemporarySlot& slot, const PictureFolder& folder, const char* name) {
  Slot& noted = g_slots[slot.index];
  noted.folder = &folder;
  std::memcpy(noted.name, name, kTemporaryNameLength);
  noted.name[kTemporaryNameLength] = '\0';
  noted.state.store(kPublished, std::memory_order_release);
}

void unpublish_temporary(const TemporarySlot& slot) {
  g_slots[slot.index].state.store(kClaimed, std::memory_order_release);
}

// Only an unpublished slot is freed: a published one names a file that may
// still exist, and is unpublished inside a file step, never outside.
void release_temporary_slot(TemporarySlot& slot) {
  if (slot.index >= kTemporarySlots) return;
  int claimed = kClaimed;
  g_slots[slot.index].state.compare_exchange_strong(claimed, kFree, std::memory_order_release,
                                                    std::memory_order_relaxed);
  slot.index = kTemporarySlots;
}

std::size_t published_temporary_files() {
  std::size_t published = 0;
  for (const Slot& slot : g_slots) {
    if (slot.state.load(std::memory_order_acquire) == kPublished) ++published;
  }
  return published;
}

// The step counter and the ending mark are sequentially consistent: either
// the step sees the mark and goes no further, or the handler sees the step
// and waits for it to end.
void begin_file_step() {
  g_file_steps.fetch_add(1);
  t_in_file_step = true;
  if (g_ending.load()) {
    t_in_file_step = false;
    g_file_steps.fetch_sub(1);
    wait_for_the_end();
  }
}

void end_file_step() {
  t_in_file_step = false;
  g_file_steps.fetch_sub(1);
}

void remove_temporary_files_for_the_end() {
  g_ending.store(true);
  const int own = t_in_file_step ? 1 : 0;
  while (g_file_steps.load() != own) pause_briefly();
  for (const Slot& slot : g_slots) {
    if (slot.state.load(std::memory_order_acquire) == kPublished) {
      remove_at_the_end(*slot.folder, slot.name);
    }
  }
}

}  // namespace brelk

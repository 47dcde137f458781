// Replaces the array forms of operator new and delete for the unit tests,
// keeping the size in front of each block.
#include "bitmap_meter.hpp"

#include "failing_allocations.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Meters new[] by keeping each request's size in front of its block, so that delete[] can take the
// same amount off the live count. Each allocation may raise the peak, and a reset makes the
// current live count the baseline.
std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};
std::atomic<std::size_t> start_bytes{0};
std::atomic<std::size_t> allocations{0};

constexpr std::size_t kHeader = alignof(std::max_align_t);

}  // namespace

namespace brelk::testing {

void reset_array_peak() {
  start_bytes = live_bytes.load();
  peak_bytes = live_bytes.load();
  allocations = 0;
}

std::size_t arrays_made() {
  return allocations.load();
}

std::size_t array_peak_above_start() {
  // With 100 bytes live at the reset, then 50 and 30 more, the peak is 180 and the result 80, even
  // after they are freed.
  return peak_bytes.load() - start_bytes.load();
}

}  // namespace brelk::testing

void* operator new[](std::size_t size) {
  if (!brelk::testing::next_allocation_succeeds()) throw std::bad_alloc();
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  ++allocations;
  const std::size_t live = live_bytes += size;
  std::size_t peak = peak_bytes.load();
  // A failed exchange reloads peak, so the loop ends once the stored peak is at least live.
  while (live > peak && !peak_bytes.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void operator delete[](void* memory) noexcept {
  if (memory == nullptr) return;
  void* block = static_cast<char*>(memory) - kHeader;
  live_bytes -= *static_cast<std::size_t*>(block);
  std::free(block);
}

void operator delete[](void* memory, std::size_t) noexcept {
  operator delete[](memory);
}

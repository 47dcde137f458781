// The unit tests' scalar operator new and delete, which fail where a
// FailingAllocations record says so; bitmap_meter.cpp's new[] asks too.
#include "failing_allocations.hpp"

#include <cstdlib>
#include <new>

namespace brelk::testing {

namespace {

thread_local bool t_failing = false;
thread_local std::size_t t_succeeding = 0;
thread_local std::size_t t_asked = 0;

}  // namespace

FailingAllocations::FailingAllocations(std::size_t succeeding) {
  t_failing = true;
  t_succeeding = succeeding;
  t_asked = 0;
}

FailingAllocations::~FailingAllocations() {
  t_failing = false;
}

std::size_t FailingAllocations::asked() const {
  return t_asked;
}

bool next_allocation_succeeds() {
  if (!t_failing) return true;
  return t_asked++ < t_succeeding;
}

}  // namespace brelk::testing

void* operator new(std::size_t size) {
  if (!brelk::testing::next_allocation_succeeds()) throw std::bad_alloc();
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void operator delete(void* memory) noexcept {
  std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}

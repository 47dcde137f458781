// Makes the memory of the calling thread run out at a chosen allocation, for
// the tests of what a run does when any allocation fails: the unit tests'
// operator new and new[] throw std::bad_alloc from then on, on that thread
// alone (a writer thread's allocations still succeed).
#pragma once

#include <cstddef>

namespace brelk::testing {

// For its lifetime, the first `succeeding` allocations of this thread succeed
// and every one after them fails.
struct FailingAllocations {
  explicit FailingAllocations(std::size_t succeeding);
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
  // Allocations asked for on this thread since the record was made.
  std::size_t asked() const;
};

// Whether this thread's next allocation may succeed (counting it).
bool next_allocation_succeeds();

}  // namespace brelk::testing

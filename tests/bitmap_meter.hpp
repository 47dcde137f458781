// Counts the memory of array allocations (new[]), which is what bitmaps are
// made with, so that tests can see how many bitmaps a run holds at once.
#pragma once

#include <cstddef>

namespace brelk::testing {

// Starts a new peak at what is live now.
void reset_array_peak();
// Most bytes of new[] live at once since reset_array_peak, beyond what was
// live then.
std::size_t array_peak_above_start();
// new[] calls since reset_array_peak.
std::size_t arrays_made();

}  // namespace brelk::testing

// The store thread: a run's pictures stored on a thread of their own, frame N
// written, closed and renamed while frame N + 1 is drawn, with every file
// appearing in frame order and the run stopping where it stops when it
// stores each picture itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "container/limits.hpp"
#include "files/system.hpp"
#include "run/conversion.hpp"
#include "run/messages.hpp"

namespace brelk {

// Smaller pictures are stored on the drawing thread once the one before is
// stored: handing one over costs two wake-ups across processors, more than
// writing it.
inline constexpr std::size_t kBackgroundPictureBytes = std::size_t{128} << 10;

struct StoreThreadSettings {
  std::size_t background_bytes = kBackgroundPictureBytes;
  // Two bitmaps are held at once only while together they fit in this.
  std::size_t overlap_bytes = static_cast<std::size_t>(kPictureOverlapBytes);
};

struct StoredRun {
  std::optional<Failure> failure;  // the first in frame order; none: every frame stored
  int pictures = 0;                // pictures stored, a partial one of a bad block ID included
};

// Converts `container` (convert_container with the limits of `options`) and
// stores every picture through `store` (store_picture, say; it throws
// Failure when it cannot), from the store thread where the picture is large. The order is the one
// of storing each picture at once: frame N + 1 is handed to the store only after frame N's store
// succeeded (a failed store ends the run with its failure and nothing after it is stored); the
// drawing thread waits for the picture being stored before it stores one itself, before the run
// ends on a failure of its own (which a failed store before it replaces) and at the end. A failed
// store's Failure names its frame. The store thread runs with every signal blocked (the
// with_all_signals_blocked of `os`). Never throws.
StoredRun convert_and_store(std::span<const std::uint8_t> container, const std::string& base_name,
                            const BitmapSink& store, const System& os,
                            const StoreThreadSettings& settings = {},
                            const ConversionOptions& options = {});

}  // namespace brelk

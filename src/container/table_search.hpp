// Finding the address table and reading the load base from it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "container/byte_reader.hpp"

namespace brelk {

// Where the entry list lies: the load base that turns its addresses into
// file offsets, and the file offset of its first entry.
struct EntryList {
  std::int32_t load_base = 0;
  std::int32_t first_entry = 0;  // walk position of the first entry
};

// File offset M of the first place that matches the address table pattern,
// or nothing when the container holds none.
std::optional<std::int32_t> find_address_table(std::span<const std::uint8_t> container);

// The load base (the least of the table's used addresses) and where the
// entry list begins.
EntryList read_load_base(ByteReader& input, std::int32_t table_offset);

}  // namespace brelk

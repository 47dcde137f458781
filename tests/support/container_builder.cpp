/*
 * Writes synthetic containers field by field and makes the page streams, pages and palettes that
 * fill them. A container is built in two passes: block offsets are summed from the planned entry
 * lengths first, because the frame entries written after that already carry the blocks' addresses.
 * Packed streams grow through a StreamWriter, whose flag byte and token count are shared by the
 * put functions; pack_page chooses the tokens and closes the stream itself, while callers who
 * write tokens by hand finish with put_end. unpack_reference reads the same token format back with
 * code of its own, so that a decoder can be compared with it. Pages and palettes follow from their
 * seed alone, which makes a test's input repeatable.
 */
#include "support/container_builder.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace brelk::testing {

void put_u16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32(Bytes& out, std::uint32_t value) {
  put_u16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  put_u16(out, static_cast<std::uint16_t>(value >> 16));
}

// Keeps the low 24 bits of the address and puts `high_byte` on top: 0x120000 with 0x80 comes out
// as 00 00 12 80. Whatever lies above bit 23 is dropped, so larger or negative addresses wrap.
void put_address(Bytes& out, std::int64_t address, std::uint8_t high_byte) {
  const auto low = static_cast<std::uint32_t>(address) & 0xFFFFFF;
  put_u16(out, static_cast<std::uint16_t>(low & 0xFFFF));
  out.push_back(static_cast<std::uint8_t>(low >> 16));
  out.push_back(high_byte);
}

namespace {

// A block: its 12-byte head, with the block ID in byte 1, then `data`.
Bytes block_with_head(std::uint8_t block_id, std::span<const std::uint8_t> data) {
  Bytes block(12 + data.size(), 0);
  block[1] = block_id;
  std::copy(data.begin(), data.end(), block.begin() + 12);
  return block;
}

void put_word(Bytes& out, std::int16_t value) {
  put_u16(out, static_cast<std::uint16_t>(value));
}

// Count word and 10-byte head; only entry bytes 7 and 11 carry meaning.
void put_entry_head(Bytes& out, std::int16_t count, std::uint8_t byte7, std::uint8_t byte11) {
  put_word(out, count);
  // The two count bytes are already out, so index 5 here is entry byte 7 and index 9 is entry byte
  // 11.
  Bytes head(10, 0);
  head[5] = byte7;
  head[9] = byte11;
  out.insert(out.end(), head.begin(), head.end());
}

// Must give exactly the number of bytes build_container writes for the entry, since the block
// offsets are summed from it. A frame has its 12-byte head and 24 bytes per piece: two words, two
// addresses and six more words. Two pieces make 60.
std::size_t entry_length(const EntryPlan& entry) {
  if (const auto* frame = std::get_if<FrameEntry>(&entry)) return 12 + 24 * frame->pieces.size();
  if (const auto* list = std::get_if<AddressListEntry>(&entry)) {
    // A count of 3 gives 32 bytes. Zero and negative counts are taken as 1 and give 16, which
    // keeps the resize in build_container from cutting into the 12-byte head.
    return static_cast<std::size_t>(8 + 8 * std::max<int>(list->count, 1));
  }
  if (std::holds_alternative<OtherEntry>(entry)) return 76;
  return std::get<RawEntry>(entry).bytes.size();
}

}  // namespace

namespace {

// A piece's place on the canvas and in its page, on a plan or a record alike.
template <typename Piece>
Piece placed(int x, int y, int width, int height, int u, int v) {
  Piece piece;
  // Values outside 16 bits wrap instead of being refused: 40000 becomes -25536.
  piece.x = static_cast<std::int16_t>(x);
  piece.y = static_cast<std::int16_t>(y);
  piece.width = static_cast<std::int16_t>(width);
  piece.height = static_cast<std::int16_t>(height);
  piece.u = static_cast<std::int16_t>(u);
  piece.v = static_cast<std::int16_t>(v);
  return piece;
}

}  // namespace

// Leaves palette_block at its default of 1, so the palettes belong in the second block unless the
// caller sets another index. Both address overrides stay empty, which lets build_container work
// the addresses out.
PiecePlan piece_plan(int x, int y, int width, int height, std::size_t page_block, int u, int v,
                     int palette_number) {
  PiecePlan plan = placed<PiecePlan>(x, y, width, height, u, v);
  plan.page_block = page_block;
  plan.palette_number = static_cast<std::int16_t>(palette_number);
  return plan;
}

PieceRecord piece_record(int x, int y, int width, int height, int u, int v,
                         std::int32_t page_offset) {
  PieceRecord piece = placed<PieceRecord>(x, y, width, height, u, v);
  piece.page_offset = page_offset;
  return piece;
}

Bytes raw_page_block(const Page& page, std::uint8_t block_id) {
  return block_with_head(block_id, page);
}

Bytes packed_page_block(std::span<const std::uint8_t> stream, std::uint8_t block_id) {
  return block_with_head(block_id, stream);
}

// Each palette takes 512 bytes, so two of them make a block of 12 + 1024 = 1036 bytes. The
// palettes lie end to end in the order given.
Bytes palette_block(std::span<const Colours> palettes) {
  Bytes data;
  for (const Colours& colours : palettes) {
    for (const std::uint16_t colour : colours) put_u16(data, colour);
  }
  return block_with_head(0, data);
}

BuiltContainer build_container(const ContainerPlan& plan) {
  BuiltContainer built;
  Bytes& out = built.bytes;
  out = {0xFF, 0xFF};  // the two table bytes in front of M that the search never reads
  std::vector<std::uint32_t> slots = plan.table_addresses;
  if (slots.empty()) slots.push_back(plan.load_base);
  put_u16(out, 0);
  put_address(out, plan.load_base);
  // The count word follows the addresses given, not the slots written: the loop below writes 16
  // slots whatever the count says, and addresses past the sixteenth are left out.
  put_word(out, plan.address_count.value_or(static_cast<std::int16_t>(slots.size())));
  put_u16(out, 0);
  for (std::size_t slot = 0; slot < 16; ++slot) {
    if (slot < slots.size()) {
      put_address(out, slots[slot]);
    } else {
      put_u32(out, slot == 0 ? 0x80000000u : 0u);
    }
  }
  // Two filler bytes, ten bytes of table head and 16 slots of 4 bytes are out by now, so this is
  // 76.
  built.entry_list_offset = out.size();

  // Blocks follow the entry list, each at a known offset.
  std::size_t at = out.size();
  // Nothing is written in this pass. If a length here differs from what the loop over the entries
  // emits below, every block address after it points to the wrong place.
  for (const EntryPlan& entry : plan.entries) at += entry_length(entry);
  if (plan.end_marker) at += 12;
  for (const Bytes& block : plan.blocks) {
    built.block_offsets.push_back(at);
    at += block.size();
  }
  // An address is the load base plus the file offset. With one frame of one piece and the end
  // marker, the first block lies at 76 + 36 + 12 = 124, which is 0x12007C for a load base of
  // 0x120000. An index without a block gives the load base itself, so a plan without blocks can
  // still be built.
  auto block_address = [&](std::size_t block) -> std::int64_t {
    if (block >= built.block_offsets.size()) return plan.load_base;
    return plan.load_base + static_cast<std::int64_t>(built.block_offsets[block]);
  };

  for (const EntryPlan& entry : plan.entries) {
    if (const auto* frame = std::get_if<FrameEntry>(&entry)) {
      // An overriding count changes this word alone; the pieces written, and with them the entry's
      // length, still follow the `pieces` vector. That is how a count that disagrees with its
      // entry is made.
      put_entry_head(out, frame->count.value_or(static_cast<std::int16_t>(frame->pieces.size())),
                     0x00, 0x80);
      for (const PiecePlan& piece : frame->pieces) {
        put_word(out, piece.x);
        put_word(out, piece.y);
        put_address(out, piece.page_address.value_or(block_address(piece.page_block)));
        put_address(out, piece.palette_address.value_or(block_address(piece.palette_block)));
        put_word(out, piece.palette_number);
        put_word(out, piece.u);
        put_word(out, piece.v);
        put_word(out, 0);
        put_word(out, piece.width);
        put_word(out, piece.height);
      }
    } else if (const auto* list = std::get_if<AddressListEntry>(&entry)) {
      const std::size_t start = out.size();
      put_entry_head(out, list->count, 0x80, 0x80);
      // Fills up with zeros to the length the first pass counted, so the following entry starts
      // where the offsets expect it.
      out.resize(start + entry_length(entry), 0);
    } else if (const auto* other = std::get_if<OtherEntry>(&entry)) {
      const std::size_t start = out.size();
      put_entry_head(out, other->count, other->byte7, other->byte11);
      out.resize(start + 76, 0);
    } else {
      const Bytes& raw = std::get<RawEntry>(entry).bytes;
      out.insert(out.end(), raw.begin(), raw.end());
    }
  }
  if (plan.end_marker) put_entry_head(out, 0, 0, 0);
  for (const Bytes& block : plan.blocks) out.insert(out.end(), block.begin(), block.end());
  return built;
}

// Has to run before the token's own bytes are pushed, because a ninth token opens a new flag byte
// in front of them. A new writer starts with tokens_in_group at 8, so its first token opens one
// too. Flags fill from the lowest bit: a literal followed by a copy gives 0x02. The flag byte is
// kept as an index, since growing the vector may move its storage.
void put_token(StreamWriter& stream, bool coded) {
  if (stream.tokens_in_group == 8) {
    stream.flag_at = stream.bytes.size();
    stream.bytes.push_back(0);
    stream.tokens_in_group = 0;
  }
  if (coded)
    stream.bytes[stream.flag_at] |= static_cast<std::uint8_t>(1u << stream.tokens_in_group);
  ++stream.tokens_in_group;
}

void put_literal(StreamWriter& stream, std::uint8_t value) {
  put_token(stream, false);
  stream.bytes.push_back(value);
}

// The first byte holds length - 3 above the top two bits of the distance, the second the low eight
// bits. Distance 300 and length 10 give 0x1D 0x2C. The largest first byte is 0x7F, which keeps it
// apart from the other coded tokens. Distance 0 is allowed: it leaves the page's earlier bytes in
// place.
void put_long_copy(StreamWriter& stream, int distance, int length) {
  if (distance < 0 || distance > 1023 || length < 3 || length > 34) std::abort();
  put_token(stream, true);
  stream.bytes.push_back(static_cast<std::uint8_t>(((length - 3) << 2) | (distance >> 8)));
  stream.bytes.push_back(static_cast<std::uint8_t>(distance & 0xFF));
}

// Distance 5 and length 4 give 0xA4. The limits keep the byte within 0x80 to 0xBF, below the
// literal runs.
void put_short_copy(StreamWriter& stream, int distance, int length) {
  if (distance < 1 || distance > 16 || length < 2 || length > 5) std::abort();
  put_token(stream, true);
  stream.bytes.push_back(static_cast<std::uint8_t>(0x80 | ((length - 2) << 4) | (distance - 1)));
}

// 70 values give 0xFE, the highest run token; one more would turn it into 0xFF, the end marker.
void put_literal_run(StreamWriter& stream, std::span<const std::uint8_t> values) {
  if (values.size() < 8 || values.size() > 70) std::abort();
  put_token(stream, true);
  stream.bytes.push_back(static_cast<std::uint8_t>(0xC0 | (values.size() - 8)));
  stream.bytes.insert(stream.bytes.end(), values.begin(), values.end());
}

void put_end(StreamWriter& stream) {
  put_token(stream, true);
  stream.bytes.push_back(0xFF);
}

namespace {

// Fewer than 8 values don't fit a run and go out as single literals: 75 pending bytes become a run
// of 70 and five literals.
void flush_literals(StreamWriter& stream, std::span<const std::uint8_t> literals) {
  while (literals.size() >= 8) {
    const std::size_t run = std::min<std::size_t>(literals.size(), 70);
    put_literal_run(stream, literals.first(run));
    literals = literals.subspan(run);
  }
  for (const std::uint8_t value : literals) put_literal(stream, value);
}

}  // namespace

// Bytes before literal_start are already in the stream; those from there up to `at` wait until a
// copy or the end of the page flushes them. A page of 16384 zeros becomes one literal, 481 copies
// of 34, one copy of 29 and the end marker.
Bytes pack_page(std::span<const std::uint8_t> page) {
  StreamWriter stream;
  const std::size_t size = page.size();
  std::size_t literal_start = 0;
  std::size_t at = 0;
  while (at < size) {
    int best_length = 0;
    int best_distance = 0;
    // Keeps the search inside the page and within the distance a long copy can hold. At the first
    // byte there is nothing to search, so it becomes a literal.
    const int max_distance = static_cast<int>(std::min<std::size_t>(at, 1023));
    for (int distance = 1; distance <= max_distance; ++distance) {
      int length = 0;
      // The match may run past `at` into the bytes it is about to produce, so distance 1 can
      // repeat one byte 34 times. This relies on decoding that copies byte by byte.
      while (length < 34 && at + static_cast<std::size_t>(length) < size &&
             page[at + static_cast<std::size_t>(length)] ==
                 page[at + static_cast<std::size_t>(length) - static_cast<std::size_t>(distance)]) {
        ++length;
      }
      // Only a longer match replaces the best one, so ties keep the nearest distance, which is
      // likelier to fit a short copy.
      if (length > best_length) {
        best_length = length;
        best_distance = distance;
        if (length == 34) break;
      }
    }
    const bool short_fits = best_distance <= 16 && best_length >= 2;
    if (best_length >= 3 || short_fits) {
      flush_literals(stream, page.subspan(literal_start, at - literal_start));
      // A short copy takes one byte where a long one takes two, so it is preferred up to its limit
      // of 5.
      if (short_fits && best_length <= 5) {
        put_short_copy(stream, best_distance, best_length);
      } else {
        put_long_copy(stream, best_distance, best_length);
      }
      at += static_cast<std::size_t>(best_length);
      literal_start = at;
    } else {
      ++at;
    }
  }
  flush_literals(stream, page.subspan(literal_start, at - literal_start));
  put_end(stream);
  return stream.bytes;
}

// Running out of input or filling the page ends the decoding without an error: the page is
// returned as it stands, and positions not reached keep their bytes from `before`.
Page unpack_reference(std::span<const std::uint8_t> stream, const Page& before) {
  Page page = before;
  std::size_t in = 0;
  int out = 0;
  auto next = [&](int& value) {
    if (in >= stream.size()) return false;
    value = stream[in++];
    return true;
  };
  auto put = [&](int value) {
    if (out >= 16384) return false;
    page[static_cast<std::size_t>(out++)] = static_cast<std::uint8_t>(value);
    return true;
  };
  // Goes byte by byte so that a copy can read what it has just written. Sources in front of the
  // page read as 0.
  auto copy = [&](int distance, int length) {
    for (int k = 0; k < length; ++k) {
      const int from = out - distance;
      if (out >= 16384) return false;
      if (distance == 0) {
        ++out;  // the byte keeps what it held
      } else if (!put(from < 0 ? 0 : page[static_cast<std::size_t>(from)])) {
        return false;
      }
    }
    return true;
  };
  int flags = 0;
  while (next(flags)) {
    for (int bit = 0; bit < 8; ++bit) {
      int token = 0;
      if (!next(token)) return page;
      if ((flags & (1 << bit)) == 0) {
        if (!put(token)) return page;
      } else if (token < 0x80) {
        int low = 0;
        // Undoes put_long_copy: 0x1D 0x2C gives distance 1 * 256 + 44 = 300 and length 7 + 3 = 10.
        if (!next(low) || !copy((token & 3) * 256 + low, (token >> 2) + 3)) return page;
      } else if (token < 0xC0) {
        if (!copy((token & 0x0F) + 1, ((token >> 4) & 3) + 2)) return page;
      } else if (token < 0xFF) {
        for (int k = 0; k < (token & 0x3F) + 8; ++k) {
          int value = 0;
          if (!next(value) || !put(value)) return page;
        }
      } else {
        return page;
      }
    }
  }
  return page;
}

namespace {

// The low bits of such a generator repeat after very few steps, and the callers take remainders
// that depend on them, so the lowest eight are shifted out.
std::uint32_t next_random(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

}  // namespace

Page pattern_page(std::uint32_t seed) {
  Page page{};
  std::uint32_t state = seed * 2654435761u + 1;
  // A few filled ellipses in bands of colour on a transparent background,
  // with rows repeated the way sprite pages are.
  for (int shape = 0; shape < 4; ++shape) {
    const int cx = static_cast<int>(next_random(state) % 128);
    const int cy = static_cast<int>(next_random(state) % 128);
    const int rx = 8 + static_cast<int>(next_random(state) % 28);
    const int ry = 8 + static_cast<int>(next_random(state) % 28);
    const auto colour = static_cast<std::uint8_t>(1 + next_random(state) % 200);
    for (int r = 0; r < 128; ++r) {
      for (int c = 0; c < 128; ++c) {
        const int dx = c - cx;
        const int dy = r - cy;
        if (dx * dx * ry * ry + dy * dy * rx * rx <= rx * rx * ry * ry) {
          // The colour starts at 1 to 200 and rises by one every six rows, by 11 at most for a
          // radius of 35. It stays within 1 to 211, so a shape never writes the background's 0.
          page[static_cast<std::size_t>(r * 128 + c)] =
              static_cast<std::uint8_t>(colour + (dy + ry) / 6);
        }
      }
    }
  }
  return page;
}

Page noise_page(std::uint32_t seed) {
  Page page{};
  std::uint32_t state = seed * 2246822519u + 7;
  for (std::uint8_t& value : page) {
    const std::uint32_t draw = next_random(state);
    // Zeros come from one draw in sixteen; the other draws map to 1 to 255.
    value = draw % 16 == 0 ? 0 : static_cast<std::uint8_t>(1 + draw % 255);
  }
  return page;
}

Colours gradient_palette(std::uint32_t seed) {
  Colours colours{};
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const auto index = static_cast<std::uint32_t>(i);
    const std::uint32_t red = (index + seed * 7) % 32;
    const std::uint32_t green = (index / 4 + seed * 3) % 32;
    const std::uint32_t blue = (31 - index / 8 + seed) % 32;
    // Five bits per channel with red lowest and bit 15 clear. For seed 0, entry 100 has red 4,
    // green 25 and blue 19, which gives 0x4F24.
    colours[i] = static_cast<std::uint16_t>(red | (green << 5) | (blue << 10));
  }
  return colours;
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::abort();
  }
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so a failure at that point still shows in the check below;
  // the destructor would not report it.
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::abort();
  }
}

PageBlocks page_blocks(const std::vector<Bytes>& blocks) {
  PageBlocks pages;
  for (const Bytes& block : blocks) {
    // Taken before the block is appended, so it is the block's start: two raw page blocks get 0
    // and 16396.
    pages.offsets.push_back(static_cast<std::int32_t>(pages.bytes.size()));
    pages.bytes.insert(pages.bytes.end(), block.begin(), block.end());
  }
  return pages;
}

}  // namespace brelk::testing

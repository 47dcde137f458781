// The one way untrusted container bytes are read.
//
// A ByteReader borrows the container bytes (the caller owns them) and keeps a
// read position. Every read is checked against the end: a byte the container
// does not supply reads as kMissingByte, and the position never leaves the
// range 0 to size, so no read can touch memory outside the container.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace brelk {

// The value of a byte that lies past the end of the container (or before its
// start). Multi-byte values combine it arithmetically, so a value the end of
// the file cuts comes out negative.
inline constexpr int kMissingByte = -1;

struct ByteReader {
  std::span<const std::uint8_t> bytes;
  std::size_t position = 0;
};

// Moves to an absolute file offset. An offset before the start or past the end
// leaves the reader at the end, where every read supplies nothing.
inline void seek(ByteReader& reader, std::int64_t offset) {
  const auto size = static_cast<std::int64_t>(reader.bytes.size());
  reader.position = static_cast<std::size_t>(offset < 0 || offset > size ? size : offset);
}

inline std::size_t bytes_left(const ByteReader& reader) {
  return reader.bytes.size() - reader.position;
}

inline int read_byte(ByteReader& reader) {
  if (reader.position >= reader.bytes.size()) return kMissingByte;
  return reader.bytes[reader.position++];
}

// Takes up to `count` bytes; fewer where the container ends first.
inline std::span<const std::uint8_t> read_block(ByteReader& reader, std::size_t count) {
  const std::size_t available = bytes_left(reader) < count ? bytes_left(reader) : count;
  const auto block = reader.bytes.subspan(reader.position, available);
  reader.position += available;
  return block;
}

// Two bytes, low byte first, as a signed 16-bit value. Missing bytes count as
// -1 before they are combined: both missing give -257, a missing second byte
// gives -256 plus the first.
inline std::int16_t read_word(ByteReader& reader) {
  const int low = read_byte(reader);
  const int high = read_byte(reader);
  return static_cast<std::int16_t>(low + high * 256);
}

// Four bytes: the low three form an unsigned 24-bit address, the fourth (the
// 0x80 high byte of a memory address) is read and dropped. Negative only when
// the end of the container cuts the low three bytes.
inline std::int32_t read_address(ByteReader& reader) {
  const int b0 = read_byte(reader);
  const int b1 = read_byte(reader);
  const int b2 = read_byte(reader);
  read_byte(reader);
  return b0 + b1 * 256 + b2 * 65536;
}

}  // namespace brelk

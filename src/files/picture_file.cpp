// Storing a picture whole or not at all (picture_file.hpp).
#include "files/picture_file.hpp"

#include <atomic>
#include <chrono>
#include <cstring>

#include "files/temporary_files.hpp"
#include "run/messages.hpp"
#include "run/names.hpp"

namespace brelk {

PictureFolder::PictureFolder(PictureFolder&& other) noexcept
    : prefix(std::move(other.prefix)), handle(other.handle), os(other.os) {
  other.handle = kNoFile;
}

PictureFolder::~PictureFolder() {
  if (handle != kNoFile) os->close_folder(handle);
}

PictureFolder open_picture_folder(const System& os, std::string_view name) {
  PictureFolder folder;
  folder.prefix = std::string(split_name(name).folder);
  folder.os = &os;
  folder.handle = os.open_folder(folder.prefix);
  return folder;
}

namespace {

// A new temporary name: the prefix, letters different in every call and in
// every process, the suffix; kTemporaryNameLength bytes and a zero.
void make_temporary_name(const System& os, char (&name)[kTemporaryNameLength + 1]) {
  static std::atomic<std::uint64_t> counter{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  std::uint64_t state = static_cast<std::uint64_t>(
                            std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) ^
                        os.process_id() << 40 ^ (counter.fetch_add(1) + 1) * 0x9E3779B97F4A7C15;
  constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  char* at = name;
  std::memcpy(at, kTemporaryPrefix.data(), kTemporaryPrefix.size());
  at += kTemporaryPrefix.size();
  for (std::size_t i = 0; i < kRandomLetters; ++i) {
    state ^= state >> 33;
    state *= 0xFF51AFD7ED558CCDu;
    state ^= state >> 29;
    *at++ = kAlphabet[state % (sizeof kAlphabet - 1)];
  }
  std::memcpy(at, kTemporarySuffix.data(), kTemporarySuffix.size());
  name[kTemporaryNameLength] = '\0';
}

// The temporary file of one picture from its creation to its rename or
// removal; its entry of the temporary-file table is freed when the record goes.
struct Temporary {
  TemporaryEntry entry;
  char name[kTemporaryNameLength + 1] = {};
  NativeFile file = kNoFile;
  explicit Temporary(const System& os) : entry(claim_temporary_entry(os)) {}
  Temporary(const Temporary&) = delete;
  ~Temporary() { release_temporary_entry(entry); }
};

// Creates a new temporary file in `folder` and publishes it, in one file
// step. Each name is published before it is created, so that a crash inside
// the step, whose handler does not wait for the step, still finds the file;
// a name that cannot be taken is unpublished before the next is tried.
// False when no name could be taken.
bool create_temporary(const System& os, const PictureFolder& folder, Temporary& temporary) {
  Created created = Created::failed;
  as_file_step(os, [&] {
    for (int attempt = 0; attempt < 100; ++attempt) {
      make_temporary_name(os, temporary.name);
      publish_temporary(temporary.entry, folder, temporary.name);
      created = os.create_new(folder, temporary.name, temporary.file);
      if (created == Created::file) return;
      unpublish_temporary(temporary.entry);
      if (created != Created::name_taken) return;
    }
  });
  return created == Created::file;
}

// Removes the temporary file and unpublishes it, in one file step.
void remove_temporary(const System& os, const PictureFolder& folder, const Temporary& temporary) {
  as_file_step(os, [&] {
    os.remove(folder, temporary.name);
    unpublish_temporary(temporary.entry);
  });
}

// Renames the temporary file over `last` (or removes it when that fails)
// and unpublishes it, in one file step.
bool put_in_place(const System& os, const PictureFolder& folder, const Temporary& temporary,
                  const std::string& last) {
  bool renamed = false;
  as_file_step(os, [&] {
    renamed = os.rename(folder, temporary.name, last);
    if (!renamed) os.remove(folder, temporary.name);
    unpublish_temporary(temporary.entry);
  });
  return renamed;
}

}  // namespace

bool write_all(const System& os, NativeFile file, std::span<const std::uint8_t> bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const std::ptrdiff_t put = os.write(file, bytes.data() + written, bytes.size() - written);
    if (put == kInterrupted) continue;
    if (put == kWouldBlock) {
      os.wait_writable(file);
      continue;
    }
    if (put <= 0) return false;
    written += static_cast<std::size_t>(put);
  }
  return true;
}

void store_picture(const System& os, const PictureFolder& folder, const std::string& output_name,
                   std::span<const std::uint8_t> bitmap, StoreOptions options) {
  // Everything that allocates comes first: once the temporary file exists,
  // nothing throws until it is renamed or removed.
  const Failure cannot_create{FailureKind::file_create, output_name};
  const Failure cannot_write{FailureKind::file_write, output_name};
  const std::string last(split_name(output_name).last);
  if (folder.handle == kNoFile) throw cannot_create;
  Temporary temporary{os};
  if (!create_temporary(os, folder, temporary)) throw cannot_create;
  const bool written =
      write_all(os, temporary.file, bitmap) && (!options.sync || os.sync_file(temporary.file));
  const bool closed = os.close(temporary.file);
  if (!written || !closed) {
    remove_temporary(os, folder, temporary);
    throw cannot_write;
  }
  if (!put_in_place(os, folder, temporary, last)) throw cannot_create;
  if (options.sync && !os.sync_folder(folder)) throw cannot_write;
}

void store_picture_file(const std::string& output_name, std::span<const std::uint8_t> bitmap) {
  const PictureFolder folder = open_picture_folder(this_system(), output_name);
  store_picture(this_system(), folder, output_name, bitmap);
}

}  // namespace brelk

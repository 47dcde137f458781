// Writing a picture whole or not at all, on every system.
#include <atomic>
#include <chrono>
#include <cstring>

#include "driver/file_layer.hpp"
#include "driver/messages.hpp"
#include "driver/temporary_files.hpp"

namespace brelk {

const FilePrimitives& native_primitives() {
  static constexpr FilePrimitives kNative{
      .open_input = native::open_input,
      .size_of = native::size_of,
      .read = native::read,
      .open_folder = native::open_folder,
      .close_folder = native::close_folder,
      .create_new = native::create_new,
      .write = native::write,
      .wait_writable = native::wait_writable,
      .close = native::close,
      .rename = native::rename,
      .remove = native::remove,
      .process_id = native::process_id,
  };
  return kNative;
}

NameParts split_name(std::string_view name, PathStyle style) {
  const bool windows = style == PathStyle::windows;
  const std::size_t slash = name.find_last_of(windows ? "/\\" : "/");
  std::size_t folder = slash == std::string_view::npos ? 0 : slash + 1;
  // A drive prefix ("C:") is part of the folder, as a folder before it would be.
  const bool drive = windows && name.size() >= 2 && name[1] == ':' &&
                     ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (drive && folder < 2) folder = 2;
  return {name.substr(0, folder), name.substr(folder)};
}

PictureFolder::PictureFolder(PictureFolder&& other) noexcept
    : prefix(std::move(other.prefix)), handle(other.handle) {
  other.handle = kNoFile;
}

PictureFolder::~PictureFolder() {
  if (handle != kNoFile) native_primitives().close_folder(handle);
}

PictureFolder open_picture_folder(std::string_view name) {
  PictureFolder folder;
  folder.prefix = std::string(split_name(name).folder);
  folder.handle = native_primitives().open_folder(folder.prefix);
  return folder;
}

namespace {

// A new temporary name: the prefix, letters different in every call and in
// every process, the suffix; kTemporaryNameLength bytes and a zero.
void make_temporary_name(const FilePrimitives& os, char (&name)[kTemporaryNameLength + 1]) {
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
// removal; its slot is freed when the record goes.
struct Temporary {
  TemporarySlot slot = claim_temporary_slot();
  char name[kTemporaryNameLength + 1] = {};
  NativeFile file = kNoFile;
  Temporary() = default;
  Temporary(const Temporary&) = delete;
  ~Temporary() { release_temporary_slot(slot); }
};

// Creates a new temporary file in `folder` and publishes it, in one file
// step. Each name is published before it is created, so that a crash inside
// the step, whose handler does not wait for the step, still finds the file;
// a name that cannot be taken is unpublished before the next is tried.
// False when no name could be taken.
bool create_temporary(const FilePrimitives& os, const PictureFolder& folder, Temporary& temporary) {
  Created created = Created::failed;
  as_file_step([&] {
    for (int attempt = 0; attempt < 100; ++attempt) {
      make_temporary_name(os, temporary.name);
      publish_temporary(temporary.slot, folder, temporary.name);
      created = os.create_new(folder, temporary.name, temporary.file);
      if (created == Created::file) return;
      unpublish_temporary(temporary.slot);
      if (created != Created::name_taken) return;
    }
  });
  return created == Created::file;
}

// Removes the temporary file and unpublishes it, in one file step.
void remove_temporary(const FilePrimitives& os, const PictureFolder& folder,
                      const Temporary& temporary) {
  as_file_step([&] {
    os.remove(folder, temporary.name);
    unpublish_temporary(temporary.slot);
  });
}

// Renames the temporary file over `last` (or removes it when that fails)
// and unpublishes it, in one file step.
bool put_in_place(const FilePrimitives& os, const PictureFolder& folder, const Temporary& temporary,
                  const std::string& last) {
  bool renamed = false;
  as_file_step([&] {
    renamed = os.rename(folder, temporary.name, last);
    if (!renamed) os.remove(folder, temporary.name);
    unpublish_temporary(temporary.slot);
  });
  return renamed;
}

}  // namespace

bool write_all(const FilePrimitives& os, NativeFile file, std::span<const std::uint8_t> bytes) {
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

void write_picture(const FilePrimitives& os, const PictureFolder& folder,
                   const std::string& output_name, std::span<const std::uint8_t> bitmap) {
  // Everything that allocates comes first: once the temporary file exists,
  // nothing throws until it is renamed or removed.
  const Failure cannot_create{FailureKind::file_create, output_name};
  const Failure cannot_write{FailureKind::file_write, output_name};
  const std::string last(split_name(output_name).last);
  if (folder.handle == kNoFile) throw cannot_create;
  Temporary temporary;
  if (!create_temporary(os, folder, temporary)) throw cannot_create;
  const bool written = write_all(os, temporary.file, bitmap);
  const bool closed = os.close(temporary.file);
  if (!written || !closed) {
    remove_temporary(os, folder, temporary);
    throw cannot_write;
  }
  if (!put_in_place(os, folder, temporary, last)) throw cannot_create;
}

void write_picture_file(const PictureFolder& folder, const std::string& output_name,
                        std::span<const std::uint8_t> bitmap) {
  write_picture(native_primitives(), folder, output_name, bitmap);
}

void write_picture_file(const std::string& output_name, std::span<const std::uint8_t> bitmap) {
  const PictureFolder folder = open_picture_folder(output_name);
  write_picture(native_primitives(), folder, output_name, bitmap);
}

}  // namespace brelk

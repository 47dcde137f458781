// Storing a picture whole or not at all: the pictures' folder, opened once
// for a run, and the store of one picture into it through a temporary file,
// written once for every system over the primitives of system.hpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "files/system.hpp"

namespace brelk {

// The folder the pictures of one run go into, opened once, so that every
// picture of the run lands in the folder that was there when the run began,
// whatever is renamed or replaced meanwhile. On Windows it is held open
// without delete sharing, so that it cannot be renamed or removed at all
// during the run.
struct PictureFolder {
  std::string prefix;  // the pictures' folder part (split_name), "" for the current one
  // kNoFile: it could not be opened; each picture is file create error!
  NativeFile handle = kNoFile;
  const System* os = nullptr;  // the primitives that opened it, which close it
  PictureFolder() = default;
  PictureFolder(PictureFolder&& other) noexcept;
  PictureFolder& operator=(PictureFolder&&) = delete;
  PictureFolder(const PictureFolder&) = delete;
  ~PictureFolder();
};

// Opens the folder part of `name` (any name in that folder: the base name).
PictureFolder open_picture_folder(const System& os, std::string_view name);

// Stores `bitmap` as the file `output_name` of `folder`, atomically: the
// bytes go to a new temporary file ".brelk-XXXXXXXXXX.tmp" in that folder
// (created exclusively, never through a link, with default permissions),
// which is renamed over the name only after the whole write and the close
// succeeded. Whatever stood at that name (an earlier picture, a link, a named
// pipe) is replaced, never written through; hard links to it keep the old
// file. Throws Failure file_create when the temporary file cannot be created
// or the rename fails (the name is a folder, say), file_write when a write or
// the close fails; either way the temporary file is removed and whatever
// stood at the name is left as it was. Any number of threads may store
// pictures at once; while one is stored, its temporary file is noted in the
// temporary-file table (temporary_files.hpp).
//
// With `sync`, the bytes reach the disk before the rename (a failed sync is
// file_write, as a failed write is) and the folder's entries after it (a
// failed sync there is file_write too, the picture in place and whole).
struct StoreOptions {
  bool sync = false;
};
void store_picture(const System& os, const PictureFolder& folder, const std::string& output_name,
                   std::span<const std::uint8_t> bitmap, StoreOptions options = {});

// The same over this system's primitives, the folder opened for this
// picture alone.
void store_picture_file(const std::string& output_name, std::span<const std::uint8_t> bitmap);

// Writes all of `bytes`, going on after a signal and waiting while a
// non-blocking file is full. False when a write fails or takes nothing.
bool write_all(const System& os, NativeFile file, std::span<const std::uint8_t> bytes);

}  // namespace brelk

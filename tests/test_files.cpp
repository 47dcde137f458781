/*
 * Checks reading a container and writing a bitmap against real files in a temporary folder that
 * each test makes for itself. Reading reports its outcome as a status beside the bytes, while
 * writing throws a ConversionError, which a helper turns into text so that success and failure
 * compare alike.
 */
#include "driver/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "driver/conversion.hpp"
#include "support/container_builder.hpp"
#include "support/process_runner.hpp"

namespace brelk {
namespace {

namespace fs = std::filesystem;

// Declared first in a test, so the folder and its contents go even when the test is left early.
// Symbolic links inside are removed without touching their targets.
struct TempFolder {
  fs::path path;
  TempFolder() : path(testing::make_temp_folder("brelk-files-")) {}
  ~TempFolder() { fs::remove_all(path); }
};

// Gives the failure's message, or an empty string when the write succeeds. Any other exception
// type escapes and fails the test.
std::string message_of(const std::string& name, std::span<const std::uint8_t> bytes) {
  try {
    write_bitmap_file(name, bytes);
  } catch (const ConversionError& failure) {
    return failure.message;
  }
  return "";
}

TEST(ReadContainerFile, ReadsWholeFilesAndRefusesWhatCannotBeRead) {
  const TempFolder folder;
  const std::string name = (folder.path / "x.cvt").string();
  // The odd 7 bytes keep the size off a power-of-two boundary, so a reader working in blocks must
  // also return a short last one.
  testing::Bytes bytes(3 * 1024 * 1024 + 7);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
  testing::write_file(name, bytes);
  const ContainerFile read = read_container_file(name);
  EXPECT_EQ(read.status, ReadStatus::ok);
  EXPECT_EQ(read.bytes, bytes);

  testing::write_file(name, {});
  EXPECT_EQ(read_container_file(name).status, ReadStatus::ok);
  EXPECT_TRUE(read_container_file(name).bytes.empty());

  EXPECT_EQ(read_container_file((folder.path / "missing.cvt").string()).status,
            ReadStatus::cannot_open);
  // POSIX lets a folder be opened for reading but not read, so a successful open alone is not
  // enough for ok.
  EXPECT_EQ(read_container_file(folder.path.string()).status, ReadStatus::cannot_open);
}

TEST(ReadContainerFile, RefusesContainersPastTheOffsetRange) {
  const TempFolder folder;
  const fs::path name = folder.path / "big.cvt";
  // resize_file needs an existing file.
  testing::write_file(name.string(), {});
  fs::resize_file(name, kMaxContainerBytes + 1);  // sparse: takes no disk space
  EXPECT_EQ(read_container_file(name.string()).status, ReadStatus::too_large);
}

TEST(WriteBitmapFile, WritesTheBytesAndReportsEveryFailure) {
  const TempFolder folder;
  const testing::Bytes bitmap(5000, 0x42);
  const std::string name = (folder.path / "a.bmp").string();
  // Without truncation, 4000 of the old 9000 bytes would follow the new 5000.
  testing::write_file(name, testing::Bytes(9000, 1));  // an existing file is emptied
  EXPECT_EQ(message_of(name, bitmap), "");
  EXPECT_EQ(testing::read_file(name), bitmap);

  const std::string folder_name = (folder.path / "dir.bmp").string();
  fs::create_directory(folder_name);
  EXPECT_EQ(message_of(folder_name, bitmap), "file create error![" + folder_name + "]\n");
#ifdef _WIN32
  GTEST_SKIP() << "a full disk and dangling links need /dev/full and symbolic links, which "
                  "Windows lacks (links need rights a user may not have)";
#endif

  const std::string full = (folder.path / "full.bmp").string();
  // Opening /dev/full succeeds and writing to it fails, which separates the write error from the
  // create error.
  fs::create_symlink("/dev/full", full);
  EXPECT_EQ(message_of(full, bitmap), "file write error![" + full + "]\n");

  const std::string dangling = (folder.path / "dangling.bmp").string();
  // The target's parent folder is missing too, so opening through the link cannot create the file.
  fs::create_symlink(folder.path / "missing" / "x.bmp", dangling);
  EXPECT_EQ(message_of(dangling, bitmap), "file create error![" + dangling + "]\n");
}

}  // namespace
}  // namespace brelk

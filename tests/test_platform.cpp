#include "driver/platform.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "container/limits.hpp"
#include "driver/messages.hpp"
#include "support/container_builder.hpp"
#include "support/test_helpers.hpp"

namespace brelk {
namespace {

namespace fs = std::filesystem;

using testing::TempFolder;

std::string write_message(const std::string& name, std::span<const std::uint8_t> bytes) {
  try {
    write_picture_file(name, bytes);
  } catch (const Failure& failure) {
    return message_of(failure);
  }
  return "";
}

std::string read_message(const std::string& name) {
  try {
    read_container_file(name);
  } catch (const Failure& failure) {
    return message_of(failure);
  }
  return "";
}

TEST(ReadContainerFile, ReadsWholeFilesAndRefusesWhatCannotBeRead) {
  const TempFolder folder;
  const std::string name = (folder.path / "x.cvt").string();
  testing::Bytes bytes(3 * 1024 * 1024 + 7);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
  testing::write_file(name, bytes);
  EXPECT_EQ(read_container_file(name), bytes);

  testing::write_file(name, {});
  EXPECT_TRUE(read_container_file(name).empty());

  const std::string missing = (folder.path / "missing.cvt").string();
  EXPECT_EQ(read_message(missing), "file open error![" + missing + "]\n");
  EXPECT_EQ(read_message(folder.path.string()), "file open error![" + folder.path.string() + "]\n");
}

TEST(ReadContainerFile, RefusesContainersPastTheOffsetRange) {
  const TempFolder folder;
  const fs::path name = folder.path / "big.cvt";
  testing::write_file(name.string(), {});
  fs::resize_file(name, kMaxContainerBytes + 1);  // sparse: takes no disk space
  EXPECT_EQ(read_message(name.string()), "file too large![" + name.string() + "]\n");
}

TEST(WritePictureFile, WritesTheBytesAndReportsEveryFailure) {
  const TempFolder folder;
  const testing::Bytes bitmap(5000, 0x42);
  const std::string name = (folder.path / "a.bmp").string();
  testing::write_file(name, testing::Bytes(9000, 1));  // an existing file is emptied
  EXPECT_EQ(write_message(name, bitmap), "");
  EXPECT_EQ(testing::read_file(name), bitmap);

  const std::string folder_name = (folder.path / "dir.bmp").string();
  fs::create_directory(folder_name);
  EXPECT_EQ(write_message(folder_name, bitmap), "file create error![" + folder_name + "]\n");
#ifdef _WIN32
  GTEST_SKIP() << "a full disk and dangling links need /dev/full and symbolic links, which "
                  "Windows lacks (links need rights a user may not have)";
#endif

  const std::string full = (folder.path / "full.bmp").string();
  fs::create_symlink("/dev/full", full);
  EXPECT_EQ(write_message(full, bitmap), "file write error![" + full + "]\n");

  const std::string dangling = (folder.path / "dangling.bmp").string();
  fs::create_symlink(folder.path / "missing" / "x.bmp", dangling);
  EXPECT_EQ(write_message(dangling, bitmap), "file create error![" + dangling + "]\n");
}

}  // namespace
}  // namespace brelk

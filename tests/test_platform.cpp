/*
 * Exercises read_container_file and write_picture_file against real files in temporary folders,
 * comparing bytes on disk and the exact text of failures. Two small wrappers turn a thrown Failure
 * into its message, so that success and each kind of error can be checked as plain strings. The
 * reading tests cover regular, empty, missing, piped and oversized inputs. The writing tests first
 * put something at the target name, then check what stands there afterwards and that the folder
 * holds no leftovers.
 */
#include "driver/platform.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "container/limits.hpp"
#include "driver/messages.hpp"
#include "support/container_builder.hpp"
#include "support/test_helpers.hpp"

namespace brelk {
namespace {

namespace fs = std::filesystem;

using testing::TempFolder;

// An empty result means the write went through. Only Failure is caught, so an exception of another
// type still fails the calling test.
std::string write_message(const std::string& name, std::span<const std::uint8_t> bytes) {
  try {
    write_picture_file(name, bytes);
  } catch (const Failure& failure) {
    return message_of(failure);
  }
  return "";
}

// The bytes read are dropped: this serves the refusal cases, where an empty result would mean that
// the file was accepted.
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
  // The factor 31 is odd, so the values run through all 256 bytes before repeating (index 9 gives
  // 279, stored as 23). A lost or shifted stretch shows up unless its length is a multiple of 256.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
  testing::write_file(name, bytes);
  EXPECT_EQ(read_container_file(name), bytes);

  // An empty file is a successful read of no bytes, not an error.
  testing::write_file(name, {});
  EXPECT_TRUE(read_container_file(name).empty());

  const std::string missing = (folder.path / "missing.cvt").string();
  EXPECT_EQ(read_message(missing), "file open error![" + missing + "]\n");
  EXPECT_EQ(read_message(folder.path.string()), "file open error![" + folder.path.string() + "]\n");
}

// A named pipe has no size to go by: it is read in chunks to its end.
TEST(ReadContainerFile, ReadsAPipeOfUnknownLengthWhole) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no named pipes in folders (mkfifo)";
#else
  const TempFolder folder;
  const std::string name = (folder.path / "pipe.cvt").string();
  ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
  testing::Bytes bytes(3 * 1024 * 1024 + 7);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  // Opening a pipe for writing normally blocks until a reader opens it, so writing and reading on
  // one thread would hang.
  std::thread writer([&] { testing::write_file(name, bytes); });
  const auto got = read_container_file(name);
  writer.join();
  EXPECT_EQ(got, bytes);
#endif
}

// Sizes are taken in 64 bits on every system: a size cut to 32 bits would
// make 4 GiB + 1 byte look like a 1-byte file, and 2 GiB like a negative one.
TEST(ReadContainerFile, RefusesContainersPastTheOffsetRange) {
  const TempFolder folder;
  const fs::path name = folder.path / "big.cvt";
  // One byte past the limit is the smallest size refused. The last value, 6442450944, keeps only
  // 2147483648 in its low 32 bits, which is negative as a signed number.
  for (const std::uintmax_t size : {std::uintmax_t{kMaxContainerBytes} + 1,
                                    (std::uintmax_t{1} << 32) + 1, std::uintmax_t{3} << 31}) {
    testing::write_file(name.string(), {});
    fs::resize_file(name, size);  // sparse: takes no disk space
    EXPECT_EQ(read_message(name.string()), "file too large![" + name.string() + "]\n") << size;
  }
}

// The names in `folder` that are not among `expected`: leftovers such as a
// temporary file.
std::vector<std::string> other_files(const fs::path& folder,
                                     const std::set<std::string>& expected) {
  std::vector<std::string> others;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // Only surplus names are reported; an expected name that is absent goes unnoticed, so callers
    // check their pictures separately.
    if (expected.count(name) == 0) others.push_back(name);
  }
  return others;
}

TEST(WritePictureFile, ReplacesWhateverStandsAtTheNameWithoutWritingThroughIt) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need rights a Windows user may not have, and there is no "
                  "/dev/full; WritePictureFile.AReadOnlyPictureIsReplaced covers Windows";
#else
  const TempFolder folder;
  const testing::Bytes bitmap(5000, 0x42);
  const testing::Bytes victim_bytes(700, 7);
  const fs::path victim = folder.path / "victim";
  testing::write_file(victim.string(), victim_bytes);
  const std::string plain = (folder.path / "a.bmp").string();
  testing::write_file(plain, testing::Bytes(9000, 1));  // a longer earlier picture
  const std::string linked = (folder.path / "linked.bmp").string();
  fs::create_symlink(victim, linked);
  const std::string dangling = (folder.path / "dangling.bmp").string();
  // Writing through this link would create its target, which the leftover check at the end would
  // report as an unexpected name.
  fs::create_symlink(folder.path / "created-through-the-link", dangling);
  const std::string device = (folder.path / "full.bmp").string();
  // Writes to /dev/full fail for lack of space, so success here shows that the link itself was
  // replaced.
  fs::create_symlink("/dev/full", device);
  const std::string hard_link = (folder.path / "hard.bmp").string();
  // This name shares its file with victim, so an overwrite in place would change the victim's
  // bytes as well.
  fs::create_hard_link(victim, hard_link);
  for (const std::string& name : {plain, linked, dangling, device, hard_link}) {
    EXPECT_EQ(write_message(name, bitmap), "") << name;
    // symlink_status does not follow links, so a link left standing fails here even if its target
    // is a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name))) << name;
    EXPECT_EQ(testing::read_file(name), bitmap) << name;
  }
  EXPECT_EQ(testing::read_file(victim.string()), victim_bytes);
  EXPECT_EQ(other_files(folder.path,
                        {"victim", "a.bmp", "linked.bmp", "dangling.bmp", "full.bmp", "hard.bmp"}),
            std::vector<std::string>{});
#endif
}

TEST(WritePictureFile, AFailureLeavesWhatStoodAtTheNameAndNoTemporaryFile) {
  const TempFolder folder;
  const testing::Bytes earlier(3000, 9);
  const std::string name = (folder.path / "a.bmp").string();
  testing::write_file(name, earlier);

#ifndef _WIN32
  // A file-size limit below the bitmap: the write fails part way.
  prepare_process();  // a file past the limit fails the write instead of ending the process
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  // Only the soft limit is lowered, which lets the process raise it again without special rights.
  rlimit lowered = previous;
  lowered.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
  const std::string message = write_message(name, testing::Bytes(5000, 0x42));
  // Restored before anything is checked, because the limit holds for the whole process and would
  // affect later writes too.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &previous), 0);
  EXPECT_EQ(message, "file write error![" + name + "]\n");
  EXPECT_EQ(testing::read_file(name), earlier);
#endif

  // A folder at the name is not replaced by a picture, and the failure counts as one of creation,
  // not of writing.
  const std::string folder_name = (folder.path / "dir.bmp").string();
  fs::create_directory(folder_name);
  EXPECT_EQ(write_message(folder_name, earlier), "file create error![" + folder_name + "]\n");
  EXPECT_TRUE(fs::is_directory(folder_name));

  const std::string no_folder = (folder.path / "missing" / "x.bmp").string();
  EXPECT_EQ(write_message(no_folder, earlier), "file create error![" + no_folder + "]\n");
  EXPECT_EQ(other_files(folder.path, {"a.bmp", "dir.bmp"}), std::vector<std::string>{});
}

// An earlier picture marked read-only: on POSIX systems the folder decides
// and it is replaced like any other; Windows keeps read-only files, so there
// it stays as it was and the picture cannot be created.
TEST(WritePictureFile, AReadOnlyEarlierPicture) {
  const TempFolder folder;
  const std::string name = (folder.path / "a.bmp").string();
  const testing::Bytes earlier(3000, 9);
  testing::write_file(name, earlier);
  fs::permissions(name, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const testing::Bytes bitmap(5000, 0x42);
  const std::string message = write_message(name, bitmap);
#ifdef _WIN32
  EXPECT_EQ(message, "file create error![" + name + "]\n");
  EXPECT_EQ(testing::read_file(name), earlier);
#else
  EXPECT_EQ(message, "");
  EXPECT_EQ(testing::read_file(name), bitmap);
#endif
  EXPECT_EQ(other_files(folder.path, {"a.bmp"}), std::vector<std::string>{});
  // Windows by default refuses to delete a read-only file, so the write permission comes back
  // before the temporary folder goes out of scope.
  fs::permissions(name, fs::perms::owner_write, fs::perm_options::add);
}

}  // namespace
}  // namespace brelk

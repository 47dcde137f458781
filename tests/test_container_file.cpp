#include "files/container_file.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <thread>
#include <utility>

#include "container/limits.hpp"
#include "run/messages.hpp"
#include "support/container_builder.hpp"
#include "support/test_helpers.hpp"

namespace brelk {
namespace {

namespace fs = std::filesystem;

using testing::TempFolder;

std::string read_message(const std::string& name) {
  try {
    read_container_file(name);
  } catch (const Failure& failure) {
    return message_of(failure);
  }
  return "";
}

testing::Bytes read_whole(const std::string& name) {
  const ContainerBytes container = read_container_file(name);
  return testing::Bytes(container.bytes().begin(), container.bytes().end());
}

TEST(ReadContainerFile, ReadsWholeFilesAndRefusesWhatCannotBeRead) {
  const TempFolder folder;
  const std::string name = (folder.path / "x.cvt").string();
  testing::Bytes bytes(3 * 1024 * 1024 + 7);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
  testing::write_file(name, bytes);
  EXPECT_EQ(read_whole(name), bytes);

  testing::write_file(name, {});
  EXPECT_TRUE(read_whole(name).empty());

  const std::string missing = (folder.path / "missing.cvt").string();
  EXPECT_EQ(read_message(missing), "file open error![" + missing + "]\n");
  EXPECT_EQ(read_message(folder.path.string()), "file open error![" + folder.path.string() + "]\n");
}

// A named pipe has no size to go by: it is read to its end, and refused as
// soon as it gives one byte more than the limit, whatever follows (a device
// without end, such as /dev/zero, the same way).
TEST(ReadContainerFile, ReadsAPipeOfUnknownLengthUpToTheLimit) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no named pipes in folders (mkfifo)";
#else
  const TempFolder folder;
  const std::string name = (folder.path / "pipe.cvt").string();
  ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
  testing::Bytes bytes(3 * 1024 * 1024 + 7);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const auto through_the_pipe = [&](std::size_t length, std::int64_t limit) {
    std::thread writer([&] {
      // The reader may stop early: a closed pipe only ends this write.
      const int fd = ::open(name.c_str(), O_WRONLY);
      ::signal(SIGPIPE, SIG_IGN);
      if (fd >= 0) static_cast<void>(::write(fd, bytes.data(), length));
      if (fd >= 0) ::close(fd);
    });
    testing::Bytes got;
    std::string message;
    try {
      const PictureFolder around = open_picture_folder(this_system(), name);
      const ContainerBytes container = read_container(this_system(), around, name, limit);
      got.assign(container.bytes().begin(), container.bytes().end());
    } catch (const Failure& failure) {
      message = message_of(failure);
    }
    writer.join();
    return std::pair{got, message};
  };
  EXPECT_EQ(through_the_pipe(bytes.size(), kMaxContainerBytes).first, bytes);
  const std::int64_t limit = 1024 * 1024 + 5;
  EXPECT_EQ(through_the_pipe(static_cast<std::size_t>(limit), limit).first,
            testing::cut(bytes, static_cast<std::size_t>(limit)));
  EXPECT_EQ(through_the_pipe(static_cast<std::size_t>(limit) + 1, limit).second,
            "file too large![" + name + "]\n");
#endif
}

// Sizes are taken in 64 bits on every system: a size cut to 32 bits would
// make 4 GiB + 1 byte look like a 1-byte file, and 2 GiB like a negative one.
TEST(ReadContainerFile, RefusesContainersPastTheOffsetRange) {
  const TempFolder folder;
  const fs::path name = folder.path / "big.cvt";
  for (const std::uintmax_t size : {std::uintmax_t{kMaxContainerBytes} + 1,
                                    (std::uintmax_t{1} << 32) + 1, std::uintmax_t{3} << 31}) {
    testing::write_file(name.string(), {});
    fs::resize_file(name, size);  // sparse: takes no disk space
    EXPECT_EQ(read_message(name.string()), "file too large![" + name.string() + "]\n") << size;
  }
}

}  // namespace
}  // namespace brelk

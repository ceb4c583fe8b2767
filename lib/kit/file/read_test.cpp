/*
 * Tests ReadWholeFile on files made in a fresh temporary directory for each test, and on /proc and
 * /dev entries that the system provides. Each case checks either the exact content or the exact
 * error text.
 */
#include "lib/kit/file/read.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace zendor::kit::file {
namespace {

namespace fs = std::filesystem;

class ReadWholeFileTest : public ::testing::Test {
 protected:
  // mkdtemp rewrites the XXXXXX in place, so pattern then names the new directory; a failed ASSERT
  // here means gtest skips the test body.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "read_test_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& content) {
    std::string path = (dir_ / name).string();
    // The temporary ofstream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  fs::path dir_;
};

TEST_F(ReadWholeFileTest, ReadsRegularFiles) {
  EXPECT_EQ(ReadWholeFile(Write("a", "one\0two")).value(), "one\0two");
  EXPECT_EQ(ReadWholeFile(Write("empty", "")).value(), "");
  std::string big(200000, 'x');
  // 200000 bytes exceed the 65536-byte buffer, so the read loop appends four times before the
  // final zero-byte read.
  EXPECT_EQ(ReadWholeFile(Write("big", big)).value(), big);
  // Files under /proc report size 0 but have contents.
  auto status = ReadWholeFile("/proc/self/status");
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_NE(status->find("Pid:"), std::string::npos);
}

TEST_F(ReadWholeFileTest, RefusesWhatIsNotARegularFile) {
  std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The link to /dev/zero is followed by default, so it fails as a device, not as a link.
  fs::create_symlink("/dev/zero", dir_ / "zero_link");
  // The FIFO opens at once because of O_NONBLOCK and then fails the regular-file check. A
  // directory opens and fails the directory check, so its text starts with "read". A missing file
  // fails at open with strerror's text.
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {"/dev/zero", "open /dev/zero: not a regular file"},
      {fifo, "open " + fifo + ": not a regular file"},
      {(dir_ / "zero_link").string(), "open " + (dir_ / "zero_link").string() + ": not a regular file"},
      {dir_.string(), "read " + dir_.string() + ": is a directory"},
      {(dir_ / "missing").string(), "open " + (dir_ / "missing").string() + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    auto content = ReadWholeFile(c.path);
    ASSERT_FALSE(content) << c.path;
    EXPECT_EQ(content.error().Message(), c.message);
  }
}

TEST_F(ReadWholeFileTest, CapsTheSize) {
  std::string path = Write("ten", "0123456789");
  // With max_size 10, a read asks for at most 11 bytes; it gets the 10, the next read returns 0,
  // and the content comes back.
  EXPECT_EQ(ReadWholeFile(path, {.max_size = 10}).value(), "0123456789");
  auto over = ReadWholeFile(path, {.max_size = 9});
  ASSERT_FALSE(over);
  // With max_size 9, the reads stop at 10 bytes; size 10 is over 9, so the loop ends and the size
  // error follows.
  EXPECT_EQ(over.error().Message(), "read " + path + ": file larger than 9 bytes");
  // With max_size 0, one byte read makes the size 1, over the cap, so any non-empty file fails,
  // while an empty file returns at its first zero-byte read.
  EXPECT_FALSE(ReadWholeFile(path, {.max_size = 0}));
  EXPECT_EQ(ReadWholeFile(Write("empty", ""), {.max_size = 0}).value(), "");
}

TEST_F(ReadWholeFileTest, FollowsLinksOnlyWhenAsked) {
  std::string target = Write("target", "data");
  fs::path link = dir_ / "link";
  fs::create_symlink(target, link);
  EXPECT_EQ(ReadWholeFile(link.string()).value(), "data");
  // follow_links false adds O_NOFOLLOW; open then fails with ELOOP, which OpenFailure reports as
  // "symbolic link not followed".
  auto refused = ReadWholeFile(link.string(), {.follow_links = false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "open " + link.string() + ": symbolic link not followed");
}

TEST_F(ReadWholeFileTest, NamesTheFileAsShown) {
  // shown_as changes only the name in the message; open still uses the real path.
  auto missing = ReadWholeFile((dir_ / "missing").string(), {.shown_as = "sub/missing"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open sub/missing: No such file or directory");
}

}  // namespace
}  // namespace zendor::kit::file

/*
 * Each test gets its own directory: SetUp creates it with mkdtemp and TearDown removes it with
 * everything inside. Because the directory starts empty, counting its entries shows whether a
 * temporary file was left behind. The first test checks the replaced content and mode. The second
 * checks the error text when the parent directory is missing, and the cleanup when a directory
 * blocks the rename.
 */
#include "lib/kit/file/write.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "lib/kit/file/read.h"

namespace zendor::kit::file {
namespace {

namespace fs = std::filesystem;

class WriteFileAtomicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "write_test_XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside pattern's own buffer, so pattern holds the created
    // directory's path when dir_ is set.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_F(WriteFileAtomicTest, ReplacesTheFileWithTheModeAndLeavesNoTemporaryFile) {
  std::string path = (dir_ / "lab.yml").string();
  ASSERT_FALSE(WriteFileAtomic(path, "old", 0600));
  ASSERT_FALSE(WriteFileAtomic(path, "new content", 0644));
  EXPECT_EQ(ReadWholeFile(path).value(), "new content");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Masking with 07777 keeps only the permission bits, which drops the file type bits; the second
  // write's 0644 must replace the first write's 0600.
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  // One entry means only lab.yml remains, so no "<path>.tmp-XXXXXX" file survived the two writes.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(WriteFileAtomicTest, AFailedWriteNamesTheFileAndKeepsNothing) {
  std::string path = (dir_ / "missing" / "lab.yml").string();
  auto err = WriteFileAtomic(path, "x", 0644);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "write " + path + ": create temporary file: No such file or directory");

  // A directory in the way fails the rename; the temporary file goes.
  fs::create_directory(dir_ / "taken.yml");
  fs::create_directory(dir_ / "taken.yml" / "inside");
  err = WriteFileAtomic((dir_ / "taken.yml").string(), "x", 0644);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find(": rename: "), std::string::npos) << err.Message();
  // The one remaining entry is taken.yml itself, so the temporary file created before the failed
  // rename was removed.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace zendor::kit::file

/*
 * Checks that configuration and environment files are read only when they are regular files, and
 * that the error names the operation and the path. A character device and a FIFO made in a
 * temporary directory fail at open, while the directory fails at read. The same messages are
 * expected from Config::Load and from SetEnvVars. A directory tree reader still serves an ordinary
 * document but refuses a symlink to a device.
 */
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "config/env_file.h"
#include "config/filetree/file_tree.h"
#include "config/main/main_config.h"
#include "config/testing/temp_dir.h"

// Configuration files are read as regular files only: devices, FIFOs and
// directories fail with the path named instead of hanging or reading
// without end.
namespace zendor::config {
namespace {

namespace fs = std::filesystem;

TEST(ReadFilesTest, MainAndEnvironmentFilesMustBeRegular) {
  TempDir dir;
  std::string fifo = (dir.path() / "main.yml").string();
  // mkfifo returns 0 on success. Opening a FIFO with no writer could block, so this case shows
  // that the check happens before any read.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {"/dev/zero", "open /dev/zero: not a regular file"},
      {fifo, "open " + fifo + ": not a regular file"},
      {dir.path().string(), "read " + dir.path().string() + ": is a directory"},
  };
  for (const Case& c : cases) {
    Config config = NewDefaultConfig();
    EXPECT_EQ(config.Load(c.path, false).Message(), c.message);
    EXPECT_EQ(SetEnvVars(c.path).Message(), c.message);
  }
}

TEST(ReadFilesTest, DirectoryTreeRefusesLinkToDevice) {
  TempDir dir;
  dir.Write({{"devices/ok.yml", "devices: {}\n"}});
  // The link itself sits in the tree, so the refusal must come from checking the file the link
  // points to.
  fs::create_symlink("/dev/zero", dir.path() / "devices" / "zero.yml");
  auto tree = OpenDirectoryTree(dir.path().string());
  EXPECT_EQ(tree->ReadFile("devices/ok.yml").value(), "devices: {}\n");
  auto zero = tree->ReadFile("devices/zero.yml");
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().Message(), "open devices/zero.yml: not a regular file");
}

}  // namespace
}  // namespace zendor::config

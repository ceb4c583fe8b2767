/*
 * A throwaway /proc-like tree for tests. The constructor makes a unique directory under the test
 * temp dir and writes loadavg, meminfo and uptime with fixed contents. Write and Remove change
 * single files afterwards, and the destructor deletes the whole tree. Root is the path that
 * readers under test should use as their /proc.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace zendor::system {

// A /proc tree of its own in a fresh directory, removed afterwards.
class ProcFixture {
 public:
  ProcFixture() {
    std::string pattern = testing::TempDir() + "proc-XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX inside pattern's own buffer, which is why the writable
    // data() is passed rather than c_str().
    root_ = ::mkdtemp(pattern.data());
    Write("loadavg", "0.25 0.50 0.75 1/234 5678\n");
    Write("meminfo",
          "MemTotal:        8388608 kB\n"
          "MemFree:         1048576 kB\n"
          "MemAvailable:    4194304 kB\n"
          "Buffers:          102400 kB\n"
          "Cached:          2097152 kB\n"
          "SwapTotal:       2097152 kB\n"
          "SwapFree:        1572864 kB\n"
          "Committed_AS:    3000000 kB\n"
          "HugePages_Total:       0\n");
    Write("uptime", "90.00 170.25\n");
  }
  ~ProcFixture() { std::filesystem::remove_all(root_); }

  void Write(const std::string& name, std::string_view content) const {
    std::filesystem::create_directories((root_ / name).parent_path());
    std::ofstream(root_ / name, std::ios::binary) << content;
  }
  void Remove(const std::string& name) const { std::filesystem::remove(root_ / name); }

  const std::filesystem::path& Root() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace zendor::system

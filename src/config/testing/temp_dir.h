#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

// A directory of its own for one test, removed with everything in it.
namespace zendor::config {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "config-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

  // Writes each file (a path relative to the directory) with its content.
  void Write(const std::map<std::string, std::string>& files) const {
    for (const auto& [name, content] : files) {
      std::filesystem::path file = path_ / name;
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file) << content;
    }
  }

 private:
  std::filesystem::path path_;
};

}  // namespace zendor::config

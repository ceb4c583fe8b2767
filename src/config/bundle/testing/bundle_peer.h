#pragma once

#include <signal.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/testing/temp_dir.h"
#include "lib/kit/env/env.h"

// Real peers of the bundle tests: archives made at test time, and a
// python3-grpcio device-profile service with archive servers beside it.
namespace zendor::config {

// Writes a zip archive at path with the given entries. Entries are stored
// uncompressed, so an archive's size follows its content.
inline void MakeArchive(const std::filesystem::path& path,
                        const std::map<std::string, std::string>& entries) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(archive, nullptr) << "zip_open " << code;
  for (const auto& [name, content] : entries) {
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << zip_strerror(archive);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  ASSERT_EQ(zip_close(archive), 0);
}

// A bundle of the given version with one profile document, which loads.
inline void MakeBundle(const std::filesystem::path& path, const std::string& version,
                       const std::string& padding = "") {
  MakeArchive(path, {{"bundle.yml", "version: " + version + "\n"},
                     {"config/profiles/core.yml",
                      "version: 1\nmetadata:\n  name: core\n  kind: profile\n"
                      "profile: {version: 1, match: {sysobjectid: ['1.3.6.1.4.1.8072.*']}}\n# " +
                          padding + "\n"}});
}

inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The backend of testdata/backend.py, started once per test program.
class BundleBackendPeer {
 public:
  static BundleBackendPeer& Shared() {
    static BundleBackendPeer peer;
    return peer;
  }

  ~BundleBackendPeer() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    if (server_ != nullptr) ::pclose(server_);
  }

  // Set before clients are made, so that they trust the peer's certificate.
  const std::filesystem::path& SharedConfigDir() const { return dir_.path(); }
  // A target that bypasses the host map.
  std::string GrpcAddress() const { return "dns:///localhost:" + std::to_string(grpc_port_); }
  std::string HttpsUrl(const std::string& file) const {
    return "https://localhost:" + std::to_string(https_port_) + "/" + file;
  }
  std::string HttpUrl(const std::string& file) const {
    return "http://127.0.0.1:" + std::to_string(http_port_) + "/" + file;
  }

  void Announce(const std::string& version, const std::vector<std::string>& urls) const {
    std::ofstream(state_ / "answer.json") << nlohmann::json{{"version", version}, {"urls", urls}};
  }
  void Fail(const std::string& message) const {
    std::ofstream(state_ / "answer.json") << nlohmann::json{{"fail", message}};
  }
  // Calls answered since the last Forget.
  int Calls() const {
    std::ifstream in(state_ / "calls");
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }
  void Forget() const { std::filesystem::remove(state_ / "calls"); }

  // Where the archive servers take their files from.
  std::filesystem::path Www() const { return state_ / "www"; }

 private:
  // Starts the backend; a failure fails the test that asked first.
  BundleBackendPeer();

  TempDir dir_;
  std::filesystem::path state_ = dir_.path() / "state";
  FILE* server_ = nullptr;
  pid_t pid_ = 0;
  int grpc_port_ = 0;
  int https_port_ = 0;
  int http_port_ = 0;
};

}  // namespace zendor::config

/*
 * Collects recording paths by extension into a sorted set. Each given path is examined without
 * following symlinks: a non-directory is filtered by its name, and a directory is walked
 * recursively using error codes. Any filesystem error stops the search with an access error naming
 * the path.
 */
#include "common/recording_files.h"

#include <filesystem>

#include "lib/kit/gotext/quote.h"

namespace zendor::common {

namespace errors = kit::errors;
namespace fs = std::filesystem;

namespace {

errors::Error AccessError(const fs::path& path, const std::error_code& ec) {
  return errors::Errorf("failed to access {}: {}", kit::gotext::Quote(path.string()),
                        errors::New(ec.message()));
}

// Compares from the last dot, so "a.snmprec.bak" is not taken.
void AddIfRecording(std::set<std::string>& found, const fs::path& path, std::string_view extension) {
  std::string name = path.filename().string();
  std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && std::string_view(name).substr(dot) == extension) {
    found.insert(path.string());
  }
}

}  // namespace

errors::Result<std::set<std::string>> FindRecordings(const std::vector<std::string>& paths,
                                                     std::string_view extension) {
  std::set<std::string> found;
  for (const std::string& path : paths) {
    std::error_code ec;
    fs::file_status status = fs::symlink_status(path, ec);
    if (ec) return tl::unexpected(AccessError(path, ec));
    // A symlink, even to a directory, is not followed; it is treated as a file and filtered by
    // name.
    if (!fs::is_directory(status)) {
      AddIfRecording(found, path, extension);
      continue;
    }
    fs::recursive_directory_iterator it(path, ec), end;
    if (ec) return tl::unexpected(AccessError(path, ec));
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      if (!it->is_directory(ec) && !ec) AddIfRecording(found, it->path(), extension);
      if (ec) return tl::unexpected(AccessError(it->path(), ec));
    }
    // A failed increment leaves the loop through the break and is reported here under the top
    // path.
    if (ec) return tl::unexpected(AccessError(path, ec));
  }
  return found;
}

}  // namespace zendor::common

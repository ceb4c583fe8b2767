#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "config/device_entry.h"
#include "config/keyed_list.h"
#include "lib/kit/errors/error.h"

namespace zendor::config {
struct Device;
}

namespace zendor::disco {

// The discovery store: the devices found or loaded per cluster, and every
// name and host known. With a directory, each cluster's devices are kept in
// "<directory>/<cluster>.yml" as a devices document. Add and Known may be
// called from many tasks at once; Load and Save block on files.
class Persister {
 public:
  // An empty path keeps everything in memory only.
  explicit Persister(std::string path);

  const std::string& Path() const { return path_; }

  // Reads every devices document of the directory into the list of the
  // cluster it names, skipping devices whose name that list holds already,
  // so loading again adds nothing twice; every name and host becomes known.
  // Nothing without a path. A path that is no directory fails naming it;
  // a scan error is returned unchanged.
  kit::errors::Error Load();

  // Records the device under cluster unless its name is known: the test and
  // the record are one step, so two workers finding one name record it once.
  // Whether it recorded.
  bool Add(const std::string& cluster, const config::Device& device);

  // Whether text is a known device name or host.
  bool Known(std::string_view text) const;

  // Replaces cluster's file with the cluster's devices document (mode 0644),
  // all or nothing, when there is a path and a list for the cluster. Only
  // that cluster's file: scanners of other clusters share the directory.
  kit::errors::Error Save(const std::string& cluster) const;

 private:
  struct Group {
    config::List<config::DeviceEntry> devices;
    std::set<std::string, std::less<>> names;
  };

  // Appends unless the group holds the name. Holds mu_.
  void Append(const std::string& cluster, std::shared_ptr<const config::DeviceEntry> device);

  const std::string path_;
  mutable std::mutex mu_;
  std::map<std::string, Group, std::less<>> groups_;
  std::set<std::string, std::less<>> known_;
};

}  // namespace zendor::disco

/*
 * Keeps the devices found or loaded for each cluster in memory, together with a set of every name
 * and host seen, and can mirror one cluster's list to a YAML devices document in a directory. Load
 * scans the directory and merges each entry through Append, which drops a name the cluster's group
 * already holds. Add tests and records a name in one locked step. Save copies the cluster's list
 * under mu_ and then emits and writes the file outside the lock, so file work never holds mu_. All
 * access to groups_ and known_ goes through mu_.
 */
#include "disco/persister.h"

#include <filesystem>

#include "config/device.h"
#include "config/scan/configs.h"
#include "config/yaml/yaml_emit.h"
#include "lib/kit/file/write.h"

namespace zendor::disco {

namespace errors = kit::errors;

namespace {

// Builds the mapping version: 1, metadata {name: <cluster>, kind: devices}, devices: <list>, in
// that key order, which is the order of the emitted file.
config::YamlNodePtr DevicesDocument(const std::string& cluster,
                                    const config::List<config::DeviceEntry>& devices) {
  using config::MakeScalar;
  return config::MakeMapping(
      {MakeScalar("version"), config::MakeInt(1), MakeScalar("metadata"),
       config::MakeMapping({MakeScalar("name"), MakeScalar(cluster), MakeScalar("kind"),
                            MakeScalar("devices")}),
       MakeScalar("devices"), config::EncodeList(devices, config::EncodeDevice)});
}

}  // namespace

Persister::Persister(std::string path) : path_(std::move(path)) {}

errors::Error Persister::Load() {
  // With no directory, the in-memory state is left as it is and no error is returned.
  if (path_.empty()) return {};
  // The scan would name the missing directory only as "."; it is not made
  // here, so a mistyped path shows.
  std::error_code ec;
  const auto status = std::filesystem::status(path_, ec);
  // Not-found is tested before ec, so a missing directory gets its own message instead of the
  // generic one below.
  if (status.type() == std::filesystem::file_type::not_found) {
    return errors::Errorf("discovery persist directory {} does not exist", path_);
  }
  if (ec) return errors::Errorf("discovery persist directory {}: {}", path_, ec.message());
  if (!std::filesystem::is_directory(status)) {
    return errors::Errorf("discovery persist directory {} is not a directory", path_);
  }
  auto configs = config::Scan({path_});
  if (!configs) return configs.error();
  // The merge runs under mu_, so a concurrent Add or Known never sees a half-loaded store.
  std::lock_guard lock(mu_);
  for (const auto& [cluster, devices] : configs->Devices) {
    for (const auto& device : devices) {
      // Every loaded name and host becomes known, even when Append then drops the entry as a
      // duplicate name.
      known_.insert(device->Name);
      known_.insert(device->Host);
      Append(cluster, device);
    }
  }
  return {};
}

bool Persister::Add(const std::string& cluster, const config::Device& device) {
  // Only Name, Host, Group and DeviceId are copied, so any other settings on the device are not
  // saved. The entry is built before taking the lock.
  auto entry = std::make_shared<config::DeviceEntry>();
  entry->Name = device.Name;
  entry->Host = device.Host;
  entry->Group = device.Group;
  entry->DeviceId = device.DeviceId;
  std::lock_guard lock(mu_);
  // Only the name decides. A new name on an already known host is still recorded.
  if (known_.contains(device.Name)) return false;
  known_.insert(device.Name);
  known_.insert(device.Host);
  Append(cluster, std::move(entry));
  return true;
}

bool Persister::Known(std::string_view text) const {
  std::lock_guard lock(mu_);
  return known_.contains(text);
}

errors::Error Persister::Save(const std::string& cluster) const {
  if (path_.empty()) return {};
  config::List<config::DeviceEntry> devices;
  {
    std::lock_guard lock(mu_);
    // The list is copied under the lock, so emitting and writing below run without blocking Add
    // and Known.
    auto group = groups_.find(cluster);
    // A cluster with nothing found or loaded writes no file and is not an error.
    if (group == groups_.end()) return {};
    devices = group->second.devices;
  }
  auto text = config::EmitYaml(*DevicesDocument(cluster, devices));
  if (!text) return text.error();
  return kit::file::WriteFileAtomic(path_ + "/" + cluster + ".yml", *text, 0644);
}

void Persister::Append(const std::string& cluster,
                       std::shared_ptr<const config::DeviceEntry> device) {
  // operator[] creates the group the first time a cluster is seen, whether that comes from Load or
  // from Add.
  Group& group = groups_[cluster];
  // The first entry with a name wins, so a reload keeps the order already held and only appends
  // new names.
  if (!group.names.insert(device->Name).second) return;
  group.devices.Items.push_back(std::move(device));
}

}  // namespace zendor::disco

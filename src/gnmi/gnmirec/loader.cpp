#include "gnmi/gnmirec/loader.h"

#include <chrono>
#include <filesystem>
#include <optional>

#include "common/recording_files.h"
#include "common/recording_loader.h"
#include "lib/kit/file/read.h"
#include "lib/kit/gotext/duration.h"

namespace zendor::gnmi::gnmirec {

namespace errors = kit::errors;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExtension = ".gnmirec";


struct ProcessPathResult {
  std::optional<Recording> recording;
  std::chrono::nanoseconds duration{0};
};

ProcessPathResult ProcessPath(const std::string& path, const logger::Logger& log) {
  auto start = std::chrono::steady_clock::now();
  ProcessPathResult result;
  std::string device = fs::path(path).filename().string();
  device.resize(device.size() - kExtension.size());
  auto contents = kit::file::ReadWholeFile(path, {.follow_links = false});
  auto recording =
      contents ? Parsegnmirec(*contents, device)
               : tl::unexpected(errors::Errorf("could not read gnmirec file {}: {}", path, contents.error()));
  result.duration = std::chrono::steady_clock::now() - start;
  if (!recording) {
    log.Error("could not load gnmirec", recording.error());
  } else if (recording->Subs.empty()) {
    log.Error("zero-length gnmirec, probably didn't json-unmarshal correctly", errors::Error());
  } else {
    log.Info("processed", "elapsed", kit::gotext::FormatDuration(result.duration), "count",
             recording->Subs.size());
    result.recording = std::move(*recording);
  }
  return result;
}

}  // namespace

void GNMISimulatedData::Set(const std::string& device, const std::string& path,
                            Responses responses) {
  data_[device].insert_or_assign(path, std::move(responses));
}

errors::Error GNMISimulatedData::Traverse(
    const std::function<errors::Error(const std::string&, const PathResponses&)>& fn) const {
  for (const auto& [device, paths] : data_) {
    if (auto err = fn(device, paths)) return errors::Errorf("could not traverse {}: {}", device, err);
  }
  return {};
}

errors::Result<GNMISimulatedData> LoadGnmirecs(const std::vector<std::string>& directories,
                                               const logger::Logger& log) {
  auto found = common::FindRecordings(directories, kExtension);
  if (!found) return tl::unexpected(found.error());
  auto results = common::LoadRecordings<ProcessPathResult>(
      *found, [&](const std::string& path) { return ProcessPath(path, log.Context({"path", path})); });

  // In path order, so that of two files giving one device and subscription
  // path the later path wins on every run.
  GNMISimulatedData data;
  std::chrono::nanoseconds total{0};
  for (auto& [path, result] : results) {
    total += result.duration;
    if (!result.recording) continue;
    data.Set(result.recording->DeviceName, result.recording->SubscriptionPath,
             std::move(result.recording->Subs));
  }
  log.Infof("loaded {} gnmirecs, total duration: {}", results.size(), kit::gotext::FormatDuration(total));
  return data;
}

}  // namespace zendor::gnmi::gnmirec

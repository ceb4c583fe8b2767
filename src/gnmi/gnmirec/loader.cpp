/*
 * Loads every recording file found under the given directories into a GNMISimulatedData map from
 * device to subscription path to responses. Worker threads claim file indexes from a shared atomic
 * counter, and each writes only its own slot of a pre-sized results vector, so no lock is needed.
 * ProcessPath reads, parses, times and logs one file. After all threads join, the results are
 * merged in path order, and failed or empty files are skipped.
 */
#include "gnmi/gnmirec/loader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "common/recording_files.h"
#include "config/read_file.h"
#include "lib/kit/gotext/duration.h"

namespace zendor::gnmi::gnmirec {

namespace errors = kit::errors;
namespace fs = std::filesystem;

namespace {

// Files are named <device>.gnmirec; the device name is the file name with this suffix cut off.
constexpr std::string_view kExtension = ".gnmirec";


struct ProcessPathResult {
  std::optional<Recording> recording;
  std::chrono::nanoseconds duration{0};
};

// Never fails: problems are logged and leave recording empty, while duration always covers both
// the read and the parse.
ProcessPathResult ProcessPath(const std::string& path, const logger::Logger& log) {
  auto start = std::chrono::steady_clock::now();
  ProcessPathResult result;
  std::string device = fs::path(path).filename().string();
  // Expects the name to end in the extension, since exactly its length is cut: "router1.gnmirec"
  // gives "router1".
  device.resize(device.size() - kExtension.size());
  // A read failure is turned into the same error form as a parse failure, so both take the logging
  // branch below.
  auto contents = config::ReadWholeFile(path);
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
  // operator[] creates the device entry on first use; insert_or_assign replaces the responses of a
  // path that is already present.
  data_[device].insert_or_assign(path, std::move(responses));
}

errors::Error GNMISimulatedData::Traverse(
    const std::function<errors::Error(const std::string&, const PathResponses&)>& fn) const {
  // Devices are visited in sorted name order from std::map; an empty Error counts as success.
  for (const auto& [device, paths] : data_) {
    if (auto err = fn(device, paths)) return errors::Errorf("could not traverse {}: {}", device, err);
  }
  return {};
}

errors::Result<GNMISimulatedData> LoadGnmirecs(const std::vector<std::string>& directories,
                                               const logger::Logger& log) {
  auto found = common::FindRecordings(directories, kExtension);
  if (!found) return tl::unexpected(found.error());
  std::vector<std::string> paths(found->begin(), found->end());

  // Files are merged in path order once all are read, so the last path wins
  // when two give the same device and subscription path.
  std::vector<ProcessPathResult> results(paths.size());
  std::atomic<std::size_t> next{0};
  auto process_paths = [&] {
    // Each fetch-and-increment hands out a distinct index, so every slot is written by one thread
    // only.
    for (std::size_t i = next++; i < paths.size(); i = next++) {
      results[i] = ProcessPath(paths[i], log.Context({"path", paths[i]}));
    }
  };
  // Starts one thread per file, up to the hardware count. hardware_concurrency may report 0, hence
  // the floor of 1. Zero files start zero threads.
  std::size_t workers =
      std::min<std::size_t>(paths.size(), std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < workers; ++i) threads.emplace_back(process_paths);
  for (std::thread& thread : threads) thread.join();

  GNMISimulatedData data;
  // total sums per-file time across threads, so it can exceed wall-clock time, and it includes
  // files that failed.
  std::chrono::nanoseconds total{0};
  for (ProcessPathResult& result : results) {
    total += result.duration;
    if (!result.recording) continue;
    data.Set(result.recording->DeviceName, result.recording->SubscriptionPath,
             std::move(result.recording->Subs));
  }
  // The count is of files found, including those left out.
  log.Infof("loaded {} gnmirecs, total duration: {}", paths.size(), kit::gotext::FormatDuration(total));
  return data;
}

}  // namespace zendor::gnmi::gnmirec

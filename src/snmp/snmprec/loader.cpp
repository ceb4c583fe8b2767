#include "snmp/snmprec/loader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "common/recording_files.h"
#include "lib/kit/gotext/duration.h"
#include "snmp/snmprec/reader.h"

namespace zendor::snmp::snmprec {

namespace errors = kit::errors;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExtension = ".snmprec";

errors::Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return tl::unexpected(errors::Errorf("open {}: {}", path, std::error_code(errno, std::generic_category()).message()));
  }
  std::ostringstream contents;
  contents << in.rdbuf();
  if (in.bad()) return tl::unexpected(errors::Errorf("read {}: failed", path));
  return std::move(contents).str();
}


}  // namespace

void SNMPSimulatedData::Set(const std::string& device, Records records) {
  data_.insert_or_assign(device, std::move(records));
}

errors::Error SNMPSimulatedData::Traverse(
    const std::function<errors::Error(const std::string&, const Records&)>& fn) const {
  for (const auto& [device, records] : data_) {
    if (auto err = fn(device, records)) {
      return errors::Errorf("could not traverse {}: {}", device, err);
    }
  }
  return {};
}

errors::Result<SNMPSimulatedData> LoadSnmprecs(const std::vector<std::string>& directories,
                                               const std::string& variation_path,
                                               const logger::Logger& log) {
  auto found = common::FindRecordings(directories, kExtension);
  if (!found) return tl::unexpected(found.error());
  std::vector<std::string> paths(found->begin(), found->end());

  std::vector<VariationRule> rules;
  if (!variation_path.empty()) {
    auto text = ReadFile(variation_path);
    if (!text) {
      return tl::unexpected(
          errors::Errorf("failed to read variation file {}: {}", variation_path, text.error()));
    }
    auto parsed = ParseVariationRules(*text);
    if (!parsed) {
      return tl::unexpected(
          errors::Errorf("failed to parse variation file {}: {}", variation_path, parsed.error()));
    }
    rules = std::move(*parsed);
  }

  SNMPSimulatedData data;
  std::mutex mutex;  // guards data and total
  std::chrono::nanoseconds total{0};
  std::atomic<std::size_t> next{0};
  auto process_paths = [&] {
    for (std::size_t i = next++; i < paths.size(); i = next++) {
      const std::string& path = paths[i];
      // The reader names the path in its own warnings.
      logger::Logger path_log = log.Context({"path", path});
      auto start = std::chrono::steady_clock::now();
      auto text = ReadFile(path);
      errors::Result<common::ParsedOIDs> records =
          text ? ParseSnmprec(*text, path, rules, log) : tl::unexpected(text.error());
      std::size_t count = 0;
      if (!records) {
        path_log.Error("couldn't load snmprecs", records.error());
      } else {
        count = records->size();
      }
      std::string device = fs::path(path).filename().string();
      device.resize(device.size() - kExtension.size());
      auto elapsed = std::chrono::steady_clock::now() - start;
      path_log.Info("processed", "elapsed", kit::gotext::FormatDuration(elapsed), "count", count);
      std::lock_guard lock(mutex);
      if (records) {
        data.Set(device, std::make_shared<const common::ParsedOIDs>(std::move(*records)));
      }
      total += elapsed;
    }
  };
  std::size_t workers = std::min<std::size_t>(paths.size(), std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < workers; ++i) threads.emplace_back(process_paths);
  for (std::thread& thread : threads) thread.join();

  log.Infof("loaded {} snmprecs, total duration {}", paths.size(), kit::gotext::FormatDuration(total));
  return data;
}

}  // namespace zendor::snmp::snmprec

/*
 * Loads a tree of snmprec recordings into an SNMPSimulatedData keyed by device name. LoadSnmprecs
 * finds the files, reads the optional variation rules once, and hands each path to ProcessPath
 * through common::LoadRecordings. Each Loaded result carries either the shared records or the
 * error, together with the time that file took. The results are then folded in path order with Set
 * and Fail, which keep data_ and failed_ disjoint, so each device sits in only one of the two
 * maps.
 */
#include "snmp/snmprec/loader.h"

#include <chrono>
#include <filesystem>

#include "common/recording_files.h"
#include "common/recording_loader.h"
#include "lib/kit/file/read.h"
#include "lib/kit/gotext/duration.h"
#include "snmp/snmprec/reader.h"

namespace zendor::snmp::snmprec {

namespace errors = kit::errors;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExtension = ".snmprec";

struct Loaded {
  SNMPSimulatedData::Records records;  // null when the file failed
  errors::Error err;                   // why it failed
  std::chrono::nanoseconds elapsed{0};
};

std::string DeviceName(const std::string& path) {
  std::string device = fs::path(path).filename().string();
  // Cuts kExtension's length off the file name, assuming the name ends in it: r1.snmprec becomes
  // r1.
  device.resize(device.size() - kExtension.size());
  return device;
}

// Reads and parses one file; the reader names the path in its own warnings,
// so they go to the plain logger.
Loaded ProcessPath(const std::string& path, const std::vector<VariationRule>& rules,
                   const logger::Logger& path_log, const logger::Logger& log) {
  // The clock starts before the read, so elapsed covers both reading and parsing.
  auto start = std::chrono::steady_clock::now();
  // The walk does not follow links, and neither does reading what it found.
  auto text = kit::file::ReadWholeFile(path, {.follow_links = false});
  // A read failure becomes the result's error, so read and parse failures follow one path below.
  errors::Result<common::ParsedOIDs> records =
      text ? ParseSnmprec(*text, path, rules, log) : tl::unexpected(text.error());
  Loaded loaded;
  loaded.elapsed = std::chrono::steady_clock::now() - start;
  // count stays 0 for a failed file, so "processed" is logged for every file, failed ones
  // included.
  std::size_t count = 0;
  if (!records) {
    path_log.Error("couldn't load snmprecs", records.error());
    loaded.err = records.error();
  } else {
    count = records->size();
    loaded.records = std::make_shared<const common::ParsedOIDs>(std::move(*records));
  }
  path_log.Info("processed", "elapsed", kit::gotext::FormatDuration(loaded.elapsed), "count", count);
  return loaded;
}

}  // namespace

void SNMPSimulatedData::Set(const std::string& device, Records records) {
  // Removing the device from the other map makes the later of Set and Fail decide the device's
  // outcome.
  failed_.erase(device);
  data_.insert_or_assign(device, std::move(records));
}

void SNMPSimulatedData::Fail(const std::string& device, errors::Error err) {
  data_.erase(device);
  failed_.insert_or_assign(device, std::move(err));
}

errors::Error SNMPSimulatedData::Traverse(
    const std::function<errors::Error(const std::string&, const Records&)>& fn) const {
  // data_ is a std::map, so devices are visited in name order; a failed device is never passed to
  // fn.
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

  std::vector<VariationRule> rules;
  // An empty path means no rules. Unlike a bad recording, an unreadable or unparsable rules file
  // fails the whole load.
  if (!variation_path.empty()) {
    auto text = kit::file::ReadWholeFile(variation_path);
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

  auto loaded = common::LoadRecordings<Loaded>(*found, [&](const std::string& path) {
    // Each call gets its own logger carrying the path, while every call shares the same rules by
    // reference.
    return ProcessPath(path, rules, log.Context({"path", path}), log);
  });

  // In path order, so that of two files naming one device the later path
  // wins on every run.
  SNMPSimulatedData data;
  std::chrono::nanoseconds total{0};
  for (auto& [path, file] : loaded) {
    total += file.elapsed;
    if (file.records) {
      data.Set(DeviceName(path), std::move(file.records));
    } else {
      data.Fail(DeviceName(path), std::move(file.err));
    }
  }
  // loaded.size() counts every file processed, failed ones included. total is the sum of per-file
  // times, which can exceed wall time when files load in parallel.
  log.Infof("loaded {} snmprecs, total duration {}", loaded.size(), kit::gotext::FormatDuration(total));
  return data;
}

}  // namespace zendor::snmp::snmprec

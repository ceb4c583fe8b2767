/*
 * Decodes and encodes a device's override block. DecodeOverride reads the YAML record key by key
 * into an Override. It descends through a Custom and Change record per report and an optional SNMP
 * polling record whose values are range-checked. Along the way it records in the block's
 * OverridePlaces where each report, metric and filter name was written. The encoders follow the
 * same shape in reverse, write optional values only when set, and never write the places.
 */
#include "config/device_override.h"

#include "config/ranges.h"
#include "config/yaml/yaml_decode.h"
#include "lib/kit/gotext/duration.h"

namespace zendor::config {

namespace errors = kit::errors;

namespace {

// Decodes into a default T first and stores into target only on success, so a failing value leaves
// target as it was.
template <class T, class Decode>
errors::Error DecodeOptional(const YamlNode& node, std::optional<T>& target, Decode decode) {
  T value{};
  if (auto err = Assign(decode(node), value)) return err;
  target = std::move(value);
  return {};
}

// A key of the SNMP polling override, held to the range of its settings key.
template <class T, class Decode, class Range>
KeyDecoder InRange(std::string_view key, std::optional<T>& target, Decode decode,
                   const Range& range) {
  // The decoder captures target and range by reference, so both must outlive the DecodeRecord call
  // that runs it. Here target is a field of the local being decoded.
  return {key, [key, &target, decode, &range](const YamlNode& v) {
            if (auto err = DecodeOptional(v, target, decode)) return err;
            // The range check runs only after a successful decode, so *target is set. A value out
            // of range stays in target, but the error fails the whole record.
            return CheckRange(key, *target, range);
          }};
}

errors::Result<SNMPPollingOverride> DecodeSNMPPollingOverride(const YamlNode& node) {
  SNMPPollingOverride snmp;
  auto err = DecodeRecord(
      node, "SNMP polling override",
      {InRange("retries", snmp.Retries, DecodeInt, ranges::kSnmpRetries),
       InRange("timeout", snmp.Timeout, DecodeDuration, ranges::kSnmpTimeout),
       InRange("max-oids", snmp.MaxOids, DecodeInt, ranges::kSnmpMaxOids),
       InRange("max-repetitions", snmp.MaxRepetitions, DecodeUint32, ranges::kSnmpMaxRepetitions),
       InRange("workers", snmp.Workers, DecodeInt, ranges::kSnmpWorkers)});
  if (err) return tl::unexpected(err);
  return snmp;
}

errors::Result<Intervals> DecodeIntervals(const YamlNode& node) {
  Intervals intervals;
  auto err = DecodeRecord(
      node, "intervals",
      {{"snmp", [&](const YamlNode& v) { return Assign(DecodeInterval(v), intervals.Snmp); }},
       {"gnmi", [&](const YamlNode& v) { return Assign(DecodeInterval(v), intervals.Gnmi); }},
       {"metadata",
        [&](const YamlNode& v) { return Assign(DecodeInterval(v), intervals.Metadata); }}});
  if (err) return tl::unexpected(err);
  return intervals;
}


errors::Result<Change> DecodeChange(const YamlNode& node, const std::string& report,
                                    OverridePlaces& places) {
  Change change;
  auto err = DecodeRecord(
      node, "change",
      {{"interval",
        [&](const YamlNode& v) { return DecodeOptional(v, change.Interval, DecodeIntervals); }},
       {"metrics",
        [&](const YamlNode& v) {
          return DecodeEntries(v, "metrics", [&](const YamlNode& key, const YamlNode& value) {
            // The place is stored under the (report, metric) pair before the metric's record is
            // decoded, so the name is placed even if its record fails. Indexing Metrics creates
            // the entry, so a metric with an empty record still appears, with Enabled left Unset.
            places.Metrics[{report, key.value}] = PlaceOf(key);
            EnabledMetric& metric = change.Metrics[key.value];
            return DecodeRecord(value, "metric", {{"enabled", [&](const YamlNode& e) {
                                                     return Assign(DecodeEnabled(e), metric.Enabled);
                                                   }}});
          });
        }},
       {"filter",
        [&](const YamlNode& v) {
          return DecodeEntries(v, "filter", [&](const YamlNode& key, const YamlNode& value) {
            // Filter names are placed the same way before their list is decoded.
            places.Filters[{report, key.value}] = PlaceOf(key);
            return Assign(DecodeTexts(value), change.InterfaceFilter[key.value]);
          });
        }},
       {"polling", [&](const YamlNode& v) {
          // Polling names are not recorded in places.
          return DecodeEntries(v, "polling", [&](const YamlNode& key, const YamlNode& value) {
            return Assign(DecodeText(value), change.PollingInterval[key.value]);
          });
        }}});
  if (err) return tl::unexpected(err);
  return change;
}

errors::Result<Custom> DecodeCustom(const YamlNode& node, const std::string& report,
                                    OverridePlaces& places) {
  Custom custom;
  // The report name is passed down so that the change's metrics and filters are placed under that
  // report.
  auto decode_change = [&](const YamlNode& v) { return DecodeChange(v, report, places); };
  auto err = DecodeRecord(
      node, "report override",
      {{"enable", [&](const YamlNode& v) { return DecodeOptional(v, custom.Enable, DecodeBool); }},
       {"change",
        [&](const YamlNode& v) { return DecodeOptional(v, custom.Change, decode_change); }}});
  if (err) return tl::unexpected(err);
  return custom;
}

YamlNodePtr Text(const std::string& text) { return MakeScalar(text); }

YamlNodePtr EncodeTexts(const std::vector<std::string>& texts) {
  std::vector<YamlNodePtr> items;
  for (const auto& text : texts) items.push_back(Text(text));
  return MakeSequence(std::move(items));
}

// std::map iterates in key order, so entries come out sorted by key, not in the order they were
// read.
template <class T, class Encode>
YamlNodePtr EncodeMap(const std::map<std::string, T>& map, Encode encode) {
  std::vector<YamlNodePtr> entries;
  for (const auto& [key, value] : map) {
    entries.push_back(Text(key));
    entries.push_back(encode(value));
  }
  return MakeMapping(std::move(entries));
}

YamlNodePtr EncodeSNMPPollingOverride(const SNMPPollingOverride& snmp) {
  std::vector<YamlNodePtr> entries;
  auto add = [&](const char* key, YamlNodePtr value) {
    entries.push_back(Text(key));
    entries.push_back(std::move(value));
  };
  if (snmp.Retries) add("retries", MakeInt(*snmp.Retries));
  // The timeout is written as formatted duration text, not as a count of nanoseconds.
  if (snmp.Timeout) add("timeout", Text(kit::gotext::FormatDuration(*snmp.Timeout)));
  if (snmp.MaxOids) add("max-oids", MakeInt(*snmp.MaxOids));
  if (snmp.MaxRepetitions) add("max-repetitions", MakeInt(*snmp.MaxRepetitions));
  if (snmp.Workers) add("workers", MakeInt(*snmp.Workers));
  return MakeMapping(std::move(entries));
}

YamlNodePtr EncodeChange(const Change& change) {
  std::vector<YamlNodePtr> entries;
  // An interval block writes all three intervals, whether or not each one was given.
  if (change.Interval) {
    entries.insert(entries.end(),
                   {Text("interval"),
                    MakeMapping({Text("snmp"), EncodeInterval(change.Interval->Snmp),
                                 Text("gnmi"), EncodeInterval(change.Interval->Gnmi),
                                 Text("metadata"), EncodeInterval(change.Interval->Metadata)})});
  }
  // metrics, filter and polling are always written, each as an empty mapping when it has no
  // entries.
  entries.insert(entries.end(),
                 {Text("metrics"), EncodeMap(change.Metrics, [](const EnabledMetric& metric) {
                    return MakeMapping({Text("enabled"), EncodeEnabled(metric.Enabled)});
                  }),
                  Text("filter"), EncodeMap(change.InterfaceFilter, EncodeTexts),
                  Text("polling"), EncodeMap(change.PollingInterval, Text)});
  return MakeMapping(std::move(entries));
}

YamlNodePtr EncodeCustom(const Custom& custom) {
  std::vector<YamlNodePtr> entries;
  if (custom.Enable) entries.insert(entries.end(), {Text("enable"), MakeBool(*custom.Enable)});
  if (custom.Change) entries.insert(entries.end(), {Text("change"), EncodeChange(*custom.Change)});
  return MakeMapping(std::move(entries));
}

}  // namespace

errors::Result<Override> DecodeOverride(const YamlNode& node) {
  Override block;
  auto err = DecodeRecord(
      node, "override",
      {{"template", [&](const YamlNode& v) { return Assign(DecodeText(v), block.Template); }},
       {"reports",
        [&](const YamlNode& v) {
          return DecodeEntries(v, "reports", [&](const YamlNode& key, const YamlNode& value) {
            // The report's place is stored before its body is decoded, and DecodeCustom adds
            // metric and filter places to the same Places.
            block.Places.Reports[key.value] = PlaceOf(key);
            return Assign(DecodeCustom(value, key.value, block.Places), block.Reports[key.value]);
          });
        }},
       {"polling",
        [&](const YamlNode& v) {
          // The snmp key fills Polling.SNMP only when its record decodes in full.
          return DecodeRecord(v, "polling override", {{"snmp", [&](const YamlNode& s) {
                                                          return DecodeOptional(
                                                              s, block.Polling.SNMP,
                                                              DecodeSNMPPollingOverride);
                                                        }}});
        }},
       {"run-only-listed-reports",
        [&](const YamlNode& v) { return Assign(DecodeEnabled(v), block.RunOnlyListedReports); }}});
  if (err) return tl::unexpected(err);
  return block;
}

// Places are not encoded, so a decoded block gets its Origin from elsewhere, such as
// SchemaDeviceToConfigDevice.
YamlNodePtr EncodeOverride(const Override& block) {
  std::vector<YamlNodePtr> polling;
  // Without an SNMP override, polling is still written, as an empty mapping.
  if (block.Polling.SNMP) {
    polling = {Text("snmp"), EncodeSNMPPollingOverride(*block.Polling.SNMP)};
  }
  return MakeMapping({Text("template"), Text(block.Template),
                      Text("reports"), EncodeMap(block.Reports, EncodeCustom),
                      Text("polling"), MakeMapping(std::move(polling)),
                      Text("run-only-listed-reports"), EncodeEnabled(block.RunOnlyListedReports)});
}

}  // namespace zendor::config

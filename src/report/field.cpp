/*
 * Builds report fields from configured values and reads them row by row. NewSource picks the
 * source class from the configured value's kind and resolves table, group and scalar OIDs against
 * the polled objects. NewField adds a tweak whose logger carries the field label. Field::Get reads
 * the source for a row. For a metric it drops a reading whose collection time has not advanced for
 * that row index, and it then passes the value through the tweak. Prune trims the remembered
 * per-index times to the rows the source still holds.
 */
#include "report/field.h"

#include "config/field_value.h"
#include "report/device_facts.h"
#include "report/snmp_sources.h"

namespace zendor::report {

namespace errors = kit::errors;

namespace {

// The configured text is turned into an OID before the lookup, so the configured form and the
// map's key form need not match.
std::shared_ptr<snmp::Object> Find(const snmp::Objects& objects, const std::string& oid) {
  return objects.Find(snmp::OIDFromConfig(oid));
}

errors::Result<std::unique_ptr<Source>> NewSource(const config::Value& value,
                                                  const config::IndexNames& indexes,
                                                  const snmp::Objects& objects) {
  // Every kind the switch handles returns from its case, so the error below is reached only for a
  // kind this switch does not list.
  switch (value.Kind()) {
    case config::ValueKind::Table: {
      const auto& table = static_cast<const config::TableValue&>(value);
      // A table that no combine entry names gets the empty index name. Tables that share one name
      // are then combined as one row list.
      const auto index = indexes.find(table.Table);
      return std::make_unique<TableSource>(Find(objects, table.Table),
                                           snmp::OIDFromConfig(table.Value),
                                           index == indexes.end() ? "" : index->second);
    }
    case config::ValueKind::Group: {
      const auto& group = static_cast<const config::GroupValue&>(value);
      return std::make_unique<GroupSource>(Find(objects, group.Group),
                                           snmp::OIDFromConfig(group.Value));
    }
    case config::ValueKind::Scalar: {
      const auto& scalar = static_cast<const config::ScalarValue&>(value);
      // The scalar's object and its value OID are the same configured text.
      return std::make_unique<ScalarSource>(Find(objects, scalar.Value),
                                            snmp::OIDFromConfig(scalar.Value));
    }
    case config::ValueKind::Config: {
      const auto& fact = static_cast<const config::ConfigValue&>(value);
      return std::make_unique<ConfigSource>(fact.Group, fact.Value);
    }
    case config::ValueKind::Status: {
      const auto& status = static_cast<const config::StatusValue&>(value);
      return std::make_unique<StatusSource>(status.Group, status.Value);
    }
  }
  return tl::unexpected(errors::New("unsupported field value"));
}

}  // namespace

// Records leave out a field when this returns none, so a held-back value simply vanishes from the
// record rather than repeating the old sample.
std::optional<FieldValue> Field::Get(const State& state, const Row& row) {
  std::optional<Reading> reading = Source->Get(state, row);
  if (!reading) return std::nullopt;
  // Only measured values are samples; tags stay as they are, and device
  // facts carry no collection time.
  if (Metric && !state.Triggered && reading->Time != std::chrono::system_clock::time_point{}) {
    // One search for a new row too: the first run meets only new ones.
    auto last = collected_.lower_bound(reading->Index);
    // lower_bound gives both the match test and the insertion hint, so a new index costs one
    // search. On the first run every index takes this branch and is exported.
    if (last == collected_.end() || last->first != reading->Index) {
      collected_.emplace_hint(last, std::string(reading->Index), reading->Time);
    } else if (reading->Time <= last->second) {
      ++held_back_;
      return std::nullopt;
    } else {
      last->second = reading->Time;
    }
  }
  // The reading's time goes with the value unchanged. For device facts it stays the zero time
  // point.
  if (!Tweak) return FieldValue{std::move(reading->Value), reading->Time};
  std::optional<convert::Value> tweaked =
      Tweak->Apply(reading->Value, reading->Index, Source->Description(), reading->Time);
  // A tweak may withhold a value, for example a delta that has no previous sample yet.
  if (!tweaked) return std::nullopt;
  return FieldValue{std::move(*tweaked), reading->Time};
}

void Field::Prune() {
  // Holds is asked per remembered index. An index the source dropped is forgotten, and if it
  // returns it is treated as new even with an old time.
  std::erase_if(collected_, [&](const auto& entry) { return !Source->Holds(entry.first); });
}

errors::Result<Field> NewField(const config::Field& field, const config::IndexNames& indexes,
                               const snmp::Objects& objects, logger::Logger logger) {
  auto source = NewSource(*field.Value, indexes, objects);
  if (!source) return tl::unexpected(source.error());
  // Fields of one OID each log their own tweak's events.
  auto tweak = tweak::New(field.Tweak.Kind, field.Tweak.Enum, field.Tweak.Convert.Target,
                          logger.Context({"field", field.Label}));
  // A tweak error is returned as it is; New in report.cpp adds the "invalid field <label>:"
  // prefix.
  if (!tweak) return tl::unexpected(tweak.error());
  Field made;
  made.Label = field.Label;
  made.Metric = field.Metric;
  // Output is stored as a plain bool taken from the configured output setting.
  made.Output = field.Output.Bool();
  made.Source = std::move(*source);
  made.Tweak = std::move(*tweak);
  return made;
}

}  // namespace zendor::report

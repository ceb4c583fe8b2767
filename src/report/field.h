#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "config/combine_index.h"
#include "config/field.h"
#include "convert/value.h"
#include "lib/kit/errors/error.h"
#include "logger/logger.h"
#include "report/source.h"
#include "report/tweak/tweak.h"
#include "snmp/object.h"

namespace zendor::report {

// What a field gives for one row.
struct FieldValue {
  convert::Value Value;
  std::chrono::system_clock::time_point Time;
};

// One field of a report: its source and its tweak. Get is not safe to call
// concurrently: the tweak keeps state per row index.
class Field {
 public:
  std::string Label;
  bool Metric = false;
  bool Output = true;  // written into the record
  std::unique_ptr<report::Source> Source;
  std::unique_ptr<tweak::Tweak> Tweak;

  // The source's value passed through the tweak; none when either has nothing,
  // or, for a metric, when the value was collected no later than the one this
  // field gave for the row before (held back: not a new sample).
  std::optional<FieldValue> Get(const State& state, const Row& row);
  // How many values were held back since the previous call.
  std::size_t TakeHeldBack() { return std::exchange(held_back_, 0); }
  // Forgets the rows the source no longer holds, so that churning row
  // indexes do not grow the field. Call within a run, after its rows.
  void Prune();

 private:
  // Row index to the collection time of the row's latest value.
  std::map<std::string, std::chrono::system_clock::time_point, std::less<>> collected_;
  std::size_t held_back_ = 0;
};

// The field of a configured field; the tweak's error is the field's error.
// An object the field names but the map lacks reads as empty.
kit::errors::Result<Field> NewField(const config::Field& field, const config::IndexNames& indexes,
                                    const snmp::Objects& objects, logger::Logger logger);

}  // namespace zendor::report

// The script types of records, fields, reports and devices.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/kit/errors/error.h"
#include "lib/starlark/value.h"
#include "record/record.h"
#include "script/device.h"
#include "script/plain_value.h"

namespace zendor::script {

// The integer kind a field had natively, kept so that an integer the script
// leaves in range goes back out in the same kind.
enum class NativeInt : std::uint8_t { kNone, kSigned, kUnsigned };

class Field final : public PlainValue {
 public:
  std::string TypeName() const override { return "Field"; }
  starlark::Result<starlark::Value> Attr(std::string_view name) const override;
  starlark::Result<void> SetField(std::string_view name, const starlark::Value& v) override;
  std::vector<std::string> AttrNames() const override { return {"label", "metric", "value"}; }

  std::string label;
  starlark::Value value = starlark::Value::None();
  bool metric = false;
  bool output = true;
  std::chrono::system_clock::time_point time;
  NativeInt native_int = NativeInt::kNone;
};

class Record final : public PlainValue {
 public:
  std::string TypeName() const override { return "Record"; }
  starlark::Result<starlark::Value> Attr(std::string_view name) const override;
  std::vector<std::string> AttrNames() const override { return {"append", "delete", "drop"}; }
  starlark::Result<starlark::Value> Index(const starlark::Value& key) const override;
  std::optional<starlark::Result<bool>> Contains(const starlark::Value& key) const override;

  // Fills this record from native. Stops at the first unsupported value.
  kit::errors::Error Import(const record::Record& native);
  // Replaces native's fields and drop mark by this record's. Stops at the
  // first value with no native form, leaving native's fields partly written.
  // Adds to text_integers the label of each field whose integer, past 64
  // bits, left as its decimal text.
  kit::errors::Error Export(record::Record& native, std::vector<std::string>& text_integers) const;

  // Sets field under its label, in place of the field under that label.
  void Put(starlark::Value field);
  // The field under label, or null.
  const starlark::Value* Find(std::string_view label) const;
  // Drops the fields, and the values of those not frozen, once the script is
  // done with the record: a script can make a field's value refer back to its
  // record, a cycle reference counting alone never frees.
  void Release();

  // A field stays under the label it was set with, also when the script
  // renames it: renaming changes what is exported, not how it is found.
  struct Entry {
    std::string label;
    starlark::Value field;
  };
  // In order.
  std::vector<Entry> fields;
  bool should_drop = false;
};

class Report final : public PlainValue {
 public:
  std::string TypeName() const override { return "Report"; }
  starlark::Result<starlark::Value> Attr(std::string_view name) const override;
  std::vector<std::string> AttrNames() const override { return {"append", "name"}; }

  std::string name;
  std::chrono::system_clock::time_point time;
  // The Record values the script appended, in order.
  std::vector<starlark::Value> records;

  // Releases every appended record (Record::Release) and drops them.
  void Release();
};

class DeviceValue final : public PlainValue {
 public:
  explicit DeviceValue(Device device) : device_(std::move(device)) {}
  std::string TypeName() const override { return "Device"; }
  starlark::Result<starlark::Value> Attr(std::string_view name) const override;
  std::vector<std::string> AttrNames() const override { return {"config"}; }

 private:
  Device device_;
};

}  // namespace zendor::script

#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/source.h"
#include "config/source_map.h"
#include "lib/kit/errors/error.h"

namespace zendor::config {

// Which of the value types below a value is: code that reads a type's own
// members switches on it.
enum class ValueKind { Table, Group, Scalar, Config, Status };

// Where a report field's value comes from.
class Value {
 public:
  virtual ~Value() = default;

  virtual ValueKind Kind() const = 0;
  // The polled OID; empty for device facts and probe status.
  virtual std::string OID() const = 0;
  // The SNMP source the value is read from, or null.
  virtual std::shared_ptr<const config::Source> Source(const SourceMap& sources) const = 0;
  // Every problem found against the sources, in a fixed order.
  virtual std::vector<kit::errors::Error> Validate(const SourceMap& sources) const = 0;
};

// A column of an SNMP table.
struct TableValue final : config::Value {
  std::string Table;
  std::string Value;

  ValueKind Kind() const override { return ValueKind::Table; }
  std::string OID() const override { return Table; }
  std::shared_ptr<const config::Source> Source(const SourceMap& sources) const override;
  std::vector<kit::errors::Error> Validate(const SourceMap& sources) const override;
};

// A member of an SNMP group.
struct GroupValue final : config::Value {
  std::string Group;
  std::string Value;

  ValueKind Kind() const override { return ValueKind::Group; }
  std::string OID() const override { return Group; }
  std::shared_ptr<const config::Source> Source(const SourceMap& sources) const override;
  std::vector<kit::errors::Error> Validate(const SourceMap& sources) const override;
};

// A single SNMP scalar.
struct ScalarValue final : config::Value {
  std::string Value;

  ValueKind Kind() const override { return ValueKind::Scalar; }
  std::string OID() const override { return Value; }
  std::shared_ptr<const config::Source> Source(const SourceMap& sources) const override;
  std::vector<kit::errors::Error> Validate(const SourceMap& sources) const override;
};

// A fact of the device's configuration, named "group.value".
struct ConfigValue final : config::Value {
  std::string Group;
  std::string Value;

  ValueKind Kind() const override { return ValueKind::Config; }
  std::string OID() const override { return {}; }
  std::shared_ptr<const config::Source> Source(const SourceMap&) const override { return nullptr; }
  std::vector<kit::errors::Error> Validate(const SourceMap&) const override { return {}; }
};

// A fact of the device's probe status, named "group.value".
struct StatusValue final : config::Value {
  std::string Group;
  std::string Value;

  ValueKind Kind() const override { return ValueKind::Status; }
  std::string OID() const override { return {}; }
  std::shared_ptr<const config::Source> Source(const SourceMap&) const override { return nullptr; }
  std::vector<kit::errors::Error> Validate(const SourceMap&) const override { return {}; }
};

}  // namespace zendor::config

#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zendor::influx {

// The value of a point field; each alternative has its own line protocol type.
using FieldValue = std::variant<std::int64_t, std::uint64_t, double, bool, std::string>;

// One line protocol point: measurement, ordered tags, ordered fields and time.
struct Point {
  std::string Measurement;
  std::vector<std::pair<std::string, std::string>> Tags;
  std::vector<std::pair<std::string, FieldValue>> Fields;
  std::chrono::system_clock::time_point Time;

  // Adds a tag, or replaces the value of the tag with that key where it stands.
  void AddTag(std::string key, std::string value);
  // Adds a field, or replaces the value of the field with that key where it stands.
  void AddField(std::string key, FieldValue value);
};

}  // namespace zendor::influx

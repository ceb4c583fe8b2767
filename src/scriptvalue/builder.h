#pragma once

#include <cstdint>
#include <string_view>

namespace zendor::scriptvalue {

// Receives a script value as a stream of calls. The script engine implements
// it, so that the packages that hand values to scripts (SNMP objects, gNMI
// trees) stay free of the interpreter. A value is one scalar call, or a Begin
// call, its members and the matching End call.
class ScriptValueBuilder {
 public:
  virtual ~ScriptValueBuilder() = default;

  virtual void None() = 0;
  virtual void Bool(bool value) = 0;
  virtual void Int(std::int64_t value) = 0;
  virtual void Uint(std::uint64_t value) = 0;
  // An integer of any size as optionally signed decimal digits.
  virtual void BigInt(std::string_view decimal) = 0;
  virtual void Float(double value) = 0;
  virtual void String(std::string_view value) = 0;
  virtual void Bytes(std::string_view value) = 0;
  // An SNMP object identifier in dotted decimal.
  virtual void Oid(std::string_view dotted) = 0;

  // One value per element follows.
  virtual void BeginList() = 0;
  virtual void EndList() = 0;

  // Key then one value per entry follows; a key given again replaces the
  // earlier entry's value in its place.
  virtual void BeginDict() = 0;
  virtual void EndDict() = 0;

  // A struct made with the constructor name; Key then one value per attribute
  // follows.
  virtual void BeginStruct(std::string_view constructor) = 0;
  virtual void EndStruct() = 0;

  virtual void Key(std::string_view key) = 0;
};

}  // namespace zendor::scriptvalue

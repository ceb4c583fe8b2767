#pragma once

#include <nlohmann/json.hpp>

#include "scriptvalue/builder.h"

namespace zendor::gnmi {

// Builds the inspect form of a script value: dicts as objects (a key given
// again replaces the earlier value), lists as arrays, bytes as base64 text,
// None and structs as null.
class InspectBuilder : public scriptvalue::ScriptValueBuilder {
 public:
  // The value built so far; complete once every Begin has its End.
  const nlohmann::ordered_json& Result() const { return result_; }

  void None() override { Put(nullptr); }
  void Bool(bool value) override { Put(value); }
  void Int(std::int64_t value) override { Put(value); }
  void Uint(std::uint64_t value) override { Put(value); }
  // Any size, as a JSON number.
  void BigInt(std::string_view decimal) override;
  void Float(double value) override { Put(value); }
  void String(std::string_view value) override { Put(std::string(value)); }
  void Bytes(std::string_view value) override;
  void Oid(std::string_view dotted) override { Put(std::string(dotted)); }
  void BeginList() override;
  void EndList() override { End(); }
  void BeginDict() override;
  void EndDict() override { End(); }
  void BeginStruct(std::string_view constructor) override;
  void EndStruct() override { End(); }
  void Key(std::string_view key) override { key_ = key; }

 private:
  struct Frame {
    nlohmann::ordered_json value;
    std::string key;  // under which it goes into its parent
    bool drop = false;  // a struct: nothing
  };

  void Put(nlohmann::ordered_json value);
  void End();

  nlohmann::ordered_json result_;
  std::string key_;
  std::vector<Frame> frames_;
};

}  // namespace zendor::gnmi

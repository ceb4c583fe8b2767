#pragma once

#include <string>
#include <vector>

#include "lib/starlark/value.h"
#include "scriptvalue/builder.h"

namespace zendor::script {

// Builds one interpreter value from the calls of a ScriptValueBuilder.
class ValueBuilder final : public scriptvalue::ScriptValueBuilder {
 public:
  void None() override;
  void Bool(bool value) override;
  void Int(std::int64_t value) override;
  void Uint(std::uint64_t value) override;
  void BigInt(std::string_view decimal) override;
  void Float(double value) override;
  void String(std::string_view value) override;
  void Bytes(std::string_view value) override;
  void Oid(std::string_view dotted) override;
  void BeginList() override;
  void EndList() override;
  void BeginDict() override;
  void EndDict() override;
  void BeginStruct(std::string_view constructor) override;
  void EndStruct() override;
  void Key(std::string_view key) override;

  // The value built; None when nothing was emitted.
  starlark::Value Take();

 private:
  struct Open {
    starlark::Value container;  // list or dict; unbound for a struct
    starlark::StringDict attrs;
    std::string constructor;
    std::string key;
  };
  void Emit(starlark::Value v);

  std::vector<Open> open_;
  starlark::Value result_;
};

}  // namespace zendor::script

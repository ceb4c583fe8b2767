/*
 * Turns a stream of builder calls into one interpreter value by keeping a stack of open
 * containers. Each scalar or finished container is emitted into the top open entry, or becomes the
 * result when none is open. Lists and dicts are created at Begin and filled in place. Structs
 * collect their attributes and are built only at EndStruct. Take hands out the result once.
 */
#include "script/value_builder.h"

#include <map>
#include <mutex>

#include "lib/starlark/objects.h"
#include "lib/starlark/starlark.h"
#include "script/addresses.h"

namespace zendor::script {

using starlark::Value;

namespace {

// One shared value per constructor name, since structs compare their
// constructors by identity.
Value StructConstructor(const std::string& name) {
  // An empty name or the plain "struct" name gets an unbound value and is not interned.
  if (name.empty() || name == "struct") return Value();
  static std::mutex mutex;
  static std::map<std::string, Value, std::less<>> names;
  std::lock_guard lock(mutex);
  auto [it, added] = names.try_emplace(name);
  if (added) it->second = Value::String(name);
  return it->second;
}

}  // namespace

void ValueBuilder::Emit(Value v) {
  // With nothing open, the value becomes the result and replaces any earlier top-level value.
  if (open_.empty()) {
    result_ = std::move(v);
    return;
  }
  Open& top = open_.back();
  // An unbound container marks a struct, so the value goes into its attributes under the last Key.
  if (!top.container.IsBound()) {
    top.attrs.Set(top.key, std::move(v));
  } else if (top.container.Is(starlark::Type::kList)) {
    top.container.As<starlark::ListObj>()->items.push_back(std::move(v));
  } else {
    top.container.As<starlark::DictObj>()->table.Insert(Value::String(top.key), v);
  }
}

void ValueBuilder::None() { Emit(Value::None()); }
void ValueBuilder::Bool(bool value) { Emit(Value::Bool(value)); }
void ValueBuilder::Int(std::int64_t value) { Emit(Value::Int(value)); }
void ValueBuilder::Uint(std::uint64_t value) { Emit(Value::Uint(value)); }

void ValueBuilder::BigInt(std::string_view decimal) {
  bool negative = decimal.starts_with('-');
  if (negative) decimal.remove_prefix(1);
  auto big = starlark::BigInt::Parse(decimal, 10);
  // Text that does not parse is emitted as 0. For "-12", the sign is stripped, "12" is parsed and
  // -12 is emitted.
  if (!big) {
    Emit(Value::Int(0));
    return;
  }
  Emit(starlark::MakeBigInt(negative ? -*big : std::move(*big)));
}

void ValueBuilder::Float(double value) { Emit(Value::Float(value)); }
void ValueBuilder::String(std::string_view value) { Emit(Value::String(value)); }
void ValueBuilder::Bytes(std::string_view value) { Emit(Value::Bytes(value)); }
void ValueBuilder::Oid(std::string_view dotted) {
  Emit(Value::Adopt(new script::Oid(std::string(dotted))));
}

void ValueBuilder::BeginList() { open_.push_back(Open{starlark::MakeList(), {}, {}, {}}); }
void ValueBuilder::BeginDict() { open_.push_back(Open{starlark::MakeDict(), {}, {}, {}}); }
void ValueBuilder::BeginStruct(std::string_view constructor) {
  open_.push_back(Open{Value(), {}, std::string(constructor), {}});
}

// Lists and dicts end alike: the container is popped and emitted into its parent.
void ValueBuilder::EndList() { EndDict(); }

void ValueBuilder::EndDict() {
  Value done = std::move(open_.back().container);
  open_.pop_back();
  Emit(std::move(done));
}

void ValueBuilder::EndStruct() {
  Open done = std::move(open_.back());
  open_.pop_back();
  Emit(starlark::NewStruct(done.attrs, StructConstructor(done.constructor)));
}

void ValueBuilder::Key(std::string_view key) { open_.back().key = key; }

Value ValueBuilder::Take() {
  if (!result_.IsBound()) return Value::None();
  return std::move(result_);
}

}  // namespace zendor::script

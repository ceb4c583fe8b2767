/*
 * Gives the script record, field, report and device types their attributes, indexing and bound
 * methods. Attribute lookups return builtins that carry the receiver, so r.append, r.delete,
 * r.drop and rep.append act on the object they were read from. A record keeps its fields as
 * label-keyed entries in order, and Put replaces a field by label in place. The Release methods
 * clear fields and values once the script is done with them.
 */
#include "script/values.h"

#include <algorithm>

#include <fmt/format.h>

#include "lib/kit/gotext/time.h"
#include "lib/starlark/objects.h"
#include "lib/starlark/starlark.h"

namespace zendor::script {

namespace {

using starlark::Args;
using starlark::Thread;
using starlark::Value;

template <class T>
starlark::Result<T> FailValue(std::string message) {
  return tl::unexpected(starlark::Error(std::move(message)));
}

Value Method(std::string name, starlark::BuiltinFn fn, const starlark::Custom* recv) {
  Value method = starlark::MakeBuiltin(std::move(name), fn);
  // The receiver is shared into the builtin, which passes it back as recv when called.
  method.As<starlark::BuiltinObj>()->recv = Value::Share(recv);
  return method;
}

std::string TimeText(std::chrono::system_clock::time_point time) {
  // A zero time point prints as the text of the zero time rather than as the epoch.
  if (time == std::chrono::system_clock::time_point{}) {
    return kit::gotext::FormatRFC3339Nano(kit::gotext::ZeroTime());
  }
  return kit::gotext::FormatRFC3339Nano(kit::gotext::InUTC(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(time)));
}

Value RecordAppend(Thread&, const Value& recv, const Args& args) {
  if (args.pos.size() < 2) starlark::Fail("append requires 2 arguments");
  if (!args.pos[0].Is(starlark::Type::kString)) starlark::Fail("invalid label argument");
  // Positional arguments past the second are ignored. The field is adopted before it is filled, so
  // it is owned from the moment it is created.
  auto* field = new Field();
  Value result = Value::Adopt(field);
  field->label = starlark::StringOf(args.pos[0]);
  field->value = args.pos[1];
  for (const auto& [name, value] : args.kw) {
    // A metric keyword that is no boolean is ignored, as are other keywords.
    if (starlark::StringOf(name) == "metric" && value.IsBool()) field->metric = value.IsTrue();
  }
  // Put replaces an existing field of the same label in its place, so append can also overwrite a
  // field.
  recv.As<Record>()->Put(result);
  return result;
}

Value RecordDelete(Thread&, const Value& recv, const Args& args) {
  // Requires exactly one positional argument and no keywords.
  if (args.pos.size() + args.kw.size() != 1 || args.pos.empty()) {
    starlark::Fail("delete requires 1 argument");
  }
  if (!args.pos[0].Is(starlark::Type::kString)) starlark::Fail("invalid label argument");
  auto& fields = recv.As<Record>()->fields;
  const std::string& label = starlark::StringOf(args.pos[0]);
  auto it = std::find_if(fields.begin(), fields.end(), [&](const Record::Entry& e) { return e.label == label; });
  if (it == fields.end()) return Value::None();
  // Hands the removed field back to the script.
  Value removed = std::move(it->field);
  fields.erase(it);
  return removed;
}

// Arguments are ignored; the mark is carried to the native record on export.
Value RecordDrop(Thread&, const Value& recv, const Args&) {
  recv.As<Record>()->should_drop = true;
  return Value::None();
}

// Arguments are ignored; each call appends a new empty record and returns it.
Value ReportAppend(Thread&, const Value& recv, const Args&) {
  Value record = Value::Adopt(new Record());
  recv.As<Report>()->records.push_back(record);
  return record;
}

}  // namespace

starlark::Result<Value> Field::Attr(std::string_view name) const {
  if (name == "label") return Value::String(label);
  if (name == "value") return value;
  if (name == "metric") return Value::Bool(metric);
  if (name == "time") return Value::String(TimeText(time));
  // An unbound value tells the interpreter that the attribute does not exist.
  return Value();
}

starlark::Result<void> Field::SetField(std::string_view name, const Value& v) {
  if (name == "label") {
    if (!v.Is(starlark::Type::kString)) {
      // A label that is not a string fails with the value's type name, as in "invalid field label:
      // int".
      return FailValue<void>(fmt::format("invalid field label: {}", starlark::TypeName(v)));
    }
    label = starlark::StringOf(v);
    return {};
  }
  if (name == "value") {
    value = v;
    return {};
  }
  if (name == "metric") {
    if (!v.IsBool()) return FailValue<void>(fmt::format("invalid field metric: {}", starlark::TypeName(v)));
    metric = v.IsTrue();
    return {};
  }
  return PlainValue::SetField(name, v);
}

starlark::Result<Value> Record::Attr(std::string_view name) const {
  if (name == "append") return Method("append", RecordAppend, this);
  if (name == "delete") return Method("delete", RecordDelete, this);
  if (name == "drop") return Method("drop", RecordDrop, this);
  return Value();
}

starlark::Result<Value> Record::Index(const Value& key) const {
  if (!key.Is(starlark::Type::kString)) {
    return FailValue<Value>(fmt::format("invalid key type: {}", starlark::TypeName(key)));
  }
  if (const Value* field = Find(starlark::StringOf(key))) return *field;
  // A missing label fails with the key's repr and the type name, as in key "zz" not in Record.
  return FailValue<Value>(fmt::format("key {} not in {}", starlark::Repr(key), TypeName()));
}

std::optional<starlark::Result<bool>> Record::Contains(const Value& key) const {
  if (!key.Is(starlark::Type::kString)) {
    return FailValue<bool>(fmt::format("invalid key type: {}", starlark::TypeName(key)));
  }
  return Find(starlark::StringOf(key)) != nullptr;
}

const Value* Record::Find(std::string_view label) const {
  for (const Entry& entry : fields) {
    if (entry.label == label) return &entry.field;
  }
  return nullptr;
}

void Record::Put(Value field) {
  // The label is read from the field as it is at the time of the call.
  const std::string& label = field.As<Field>()->label;
  for (Entry& entry : fields) {
    if (entry.label == label) {
      entry.field = std::move(field);
      return;
    }
  }
  fields.push_back(Entry{label, std::move(field)});
}

void Record::Release() {
  for (Entry& entry : fields) {
    auto* field = entry.field.As<Field>();
    if (!field->IsFrozen()) field->value = Value::None();
  }
  fields.clear();
}

void Report::Release() {
  for (const Value& record : records) {
    auto* appended = record.As<Record>();
    // Frozen records are not released, but they are still dropped from the list.
    if (!appended->IsFrozen()) appended->Release();
  }
  records.clear();
}

starlark::Result<Value> Report::Attr(std::string_view name) const {
  if (name == "name") return Value::String(this->name);
  if (name == "append") return Method("append", ReportAppend, this);
  return Value();
}

starlark::Result<Value> DeviceValue::Attr(std::string_view name) const {
  // Only config is an attribute. Its struct is rebuilt on every access from the device's name,
  // host and id.
  if (name != "config") return Value();
  starlark::StringDict config;
  config.Set("name", Value::String(device_.Name));
  config.Set("host", Value::String(device_.Host));
  config.Set("id", Value::String(device_.ID));
  return starlark::NewStruct(config);
}

}  // namespace zendor::script

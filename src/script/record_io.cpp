// Import and Export: native records to script records and back.
#include <limits>
#include <memory>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "lib/starlark/modules/time_value.h"
#include "lib/starlark/objects.h"
#include "lib/starlark/ops.h"
#include "script/addresses.h"
#include "script/values.h"

namespace zendor::script {

namespace {

using starlark::Value;

// The script value of one native field and the integer kind it came from. Every non-integer keeps
// kind kNone, and a native null gives an unbound value, which Import rejects.
struct Imported {
  Value value;
  NativeInt kind = NativeInt::kNone;
};

// A time at zero offset named "UTC" takes the shared UTC zone. Any other time gets a fixed zone
// built from its own name and offset.
starlark::modules::Instant ToInstant(const kit::gotext::Time& time) {
  using starlark::modules::Zone;
  std::shared_ptr<const Zone> zone =
      time.utc_offset_seconds == 0 && time.zone_name == "UTC"
          ? Zone::Utc()
          : std::make_shared<const Zone>(
                time.zone_name,
                starlark::modules::ZoneType{time.utc_offset_seconds, false, time.zone_name});
  return {time.unix_seconds, time.nanosecond, std::move(zone)};
}

// The offset and name written back are whatever the instant's zone looks up for that second, not
// values stored with the instant.
kit::gotext::Time FromInstant(const starlark::modules::Instant& instant) {
  const starlark::modules::ZoneType shown = instant.zone->Lookup(instant.sec);
  kit::gotext::Time time;
  time.unix_seconds = instant.sec;
  time.nanosecond = instant.nsec;
  time.utc_offset_seconds = shown.offset;
  time.zone_name = shown.abbr;
  return time;
}

// Maps each alternative of the native variant to one script value. Only the two integer
// alternatives record a kind, so ExportInt can send them back as they came. The closing
// static_assert makes any new alternative fail to compile here until it is handled.
Imported ImportValue(const record::Value& native) {
  return std::visit(
      [](const auto& v) -> Imported {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return {};
        } else if constexpr (std::is_same_v<T, bool>) {
          return {Value::Bool(v)};
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return {Value::Int(v), NativeInt::kSigned};
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          return {Value::Uint(v), NativeInt::kUnsigned};
        } else if constexpr (std::is_same_v<T, double>) {
          return {Value::Float(v)};
        } else if constexpr (std::is_same_v<T, std::string>) {
          return {Value::String(v)};
        } else if constexpr (std::is_same_v<T, record::Bytes>) {
          return {Value::Bytes(v.Data)};
        } else if constexpr (std::is_same_v<T, kit::netaddr::HardwareAddr>) {
          return {Value::Adopt(new HardwareAddr(v))};
        } else if constexpr (std::is_same_v<T, record::Boxed<kit::netaddr::IpAddr>>) {
          return {Value::Adopt(new IP(*v))};
        } else {
          static_assert(std::is_same_v<T, record::Boxed<kit::gotext::Time>>);
          return {starlark::modules::MakeTime(ToInstant(*v))};
        }
      },
      native);
}

// Borrows the interpreter's own missing-attribute message by raising it and catching the EvalFail,
// then wraps it in this package's error text.
kit::errors::Error NoMetricKey(const Value& st) {
  try {
    starlark::FailNoAttr(st, "metric");
  } catch (const starlark::EvalFail& e) {
    return kit::errors::Errorf("struct has no metric key: {}", e.message);
  }
}

// An integer leaves in the kind it came in with while it fits that kind, so
// a field keeps one type from run to run; otherwise unsigned when it fits,
// then signed, then its decimal text (as_text set).
record::Value ExportInt(const Value& v, NativeInt kind, bool& as_text) {
  if (v.IsSmallInt()) {
    std::int64_t n = v.AsSmallInt();
    // Example: 5 from a signed native field leaves as int64 5, while 5 made by the script (kind
    // kNone) or from an unsigned field leaves as uint64 5. -5 leaves as int64 whatever its kind.
    if (kind == NativeInt::kSigned || n < 0) return n;
    return static_cast<std::uint64_t>(n);
  }
  // For a big integer: 2^63 fits only uint64 and leaves as that even from a signed field. -2^63
  // fits only int64. 2^64 fits neither and leaves as its decimal text with as_text set.
  starlark::BigInt big = starlark::ToBig(v);
  auto as_signed = big.ToInt64();
  auto as_unsigned = big.ToUint64();
  if (kind == NativeInt::kSigned && as_signed) return *as_signed;
  if (as_unsigned) return *as_unsigned;
  if (as_signed) return *as_signed;
  as_text = true;
  return big.ToString();
}

// as_text is set when an integer past 64 bits left as its decimal text.
kit::errors::Result<record::Value> ExportValue(const Value& v, NativeInt kind, bool& as_text) {
  switch (v.type()) {
    case starlark::Type::kFloat: return starlark::FloatOf(v);
    case starlark::Type::kString: return starlark::StringOf(v);
    // A byte string stays one, so that a script passing a field through
    // does not lose it.
    case starlark::Type::kBytes: return record::Bytes{starlark::StringOf(v)};
    case starlark::Type::kBool: return v.IsTrue();
    case starlark::Type::kInt: return ExportInt(v, kind, as_text);
    case starlark::Type::kStruct: {
      Value metric = starlark::GetAttr(v, "metric");
      if (!metric.IsBound()) return tl::unexpected(NoMetricKey(v));
      // The metric is exported with kind kNone, so a non-negative int inside a struct leaves
      // unsigned. as_text still reaches the caller through the shared reference.
      auto converted = ExportValue(metric, NativeInt::kNone, as_text);
      if (!converted) {
        return tl::unexpected(kit::errors::Errorf("getStarlarkValue for metric; metric={}: {}",
                                                  starlark::Str(metric), converted.error()));
      }
      return converted;
    }
    case starlark::Type::kCustom: {
      // Each custom type of this package is tried in turn. A custom value that matches none of
      // them falls through to the unsupported-type error.
      if (const auto* ip = CustomAs<IP>(v)) return ip->Native();
      if (const auto* hw = CustomAs<HardwareAddr>(v)) return hw->Native();
      // OIDs travel in records as their text.
      if (const auto* oid = CustomAs<Oid>(v)) return oid->Dotted();
      if (auto instant = starlark::modules::TimeOf(v)) return FromInstant(*instant);
      break;
    }
    default: break;
  }
  return tl::unexpected(
      kit::errors::Errorf("unsupported starlark type; type={}", starlark::TypeName(v)));
}

}  // namespace

// Adds one script Field per native field, in order, copying label, metric flag, output flag and
// time alongside the value. A native null stops the import with an error, and the fields already
// added stay in the record.
kit::errors::Error Record::Import(const record::Record& native) {
  for (const auto& nf : native.Fields) {
    Imported imported = ImportValue(nf.Value);
    if (!imported.value.IsBound()) return kit::errors::New("unsupported native type: <nil>");
    auto* field = new Field();
    // The Value adopts the field before it is filled, so the raw pointer stays usable while its
    // members are set and Put takes ownership.
    Value value = Value::Adopt(field);
    field->label = nf.Label;
    field->value = std::move(imported.value);
    field->native_int = imported.kind;
    field->metric = nf.Metric;
    field->output = nf.Output.Enabled();
    field->time = nf.Time;
    Put(std::move(value));
  }
  should_drop = native.ShouldDrop;
  return {};
}

kit::errors::Error Record::Export(record::Record& native,
                                  std::vector<std::string>& text_integers) const {
  // Refilled in place: the native record's storage is reused from run to run.
  native.Fields.clear();
  native.Fields.reserve(fields.size());
  // Fields leave in the script record's current order, each exported with the kind it was imported
  // with. The first failing field stops the export and names its label, leaving native.Fields
  // partly filled.
  for (const Entry& entry : fields) {
    const auto* field = entry.field.As<Field>();
    bool as_text = false;
    auto value = ExportValue(field->value, field->native_int, as_text);
    if (!value) {
      return kit::errors::Errorf("getStarlarkValue; field={}: {}", field->label, value.error());
    }
    // Labels are appended, not replaced. The caller clears text_integers before the run, so one
    // Execute collects labels across all of its records.
    if (as_text) text_integers.push_back(field->label);
    native.Fields.push_back(record::Field{field->label, std::move(*value), field->metric,
                                          field->output ? record::OutputEnabled : record::OutputDisabled,
                                          field->time});
  }
  native.ShouldDrop = should_drop;
  return {};
}

}  // namespace zendor::script

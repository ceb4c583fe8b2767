/*
 * Computes the changes between two versions of a device or source configuration. Each Compared<T>
 * specialisation lists the compared members of a record as key and member-pointer pairs; records
 * with a settings field list use config::Fields instead. Comparer walks both values in step,
 * keeping the current key path in path_. It descends through optionals, string-keyed maps and
 * records, and adds an entry at each leaf that differs. ChangeLogText renders the log as a JSON
 * array.
 */
#include "device/changelog.h"

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "config/device.h"
#include "config/field_list.h"
#include "config/settings.h"
#include "config/snmp_settings.h"
#include "config/source.h"
#include "lib/kit/gotext/duration.h"
#include "lib/kit/secret/secret.h"

namespace zendor::device {

namespace {

using config::FieldOf;

// The compared members of the records that have no settings field list.
template <class T>
struct Compared;

// Only members listed in these tuples are compared; any other member of a record never appears in
// a change log.
template <>
struct Compared<config::Device> {
  using D = config::Device;
  static constexpr auto list = std::tuple{
      FieldOf<D, std::string>{"name", &D::Name}, FieldOf<D, std::string>{"host", &D::Host},
      FieldOf<D, std::string>{"group", &D::Group},
      // The id labels every record and metric of the device, so a new one
      // needs a new device: an update in place would keep the old labels.
      FieldOf<D, std::string>{"id", &D::DeviceId},
      FieldOf<D, config::Settings>{"config", &D::Config},
      FieldOf<D, config::Override>{"override", &D::Override}};
};

template <>
struct Compared<config::Override> {
  using O = config::Override;
  static constexpr auto list = std::tuple{
      FieldOf<O, std::string>{"template", &O::Template},
      FieldOf<O, std::map<std::string, config::Custom>>{"reports", &O::Reports},
      FieldOf<O, config::PollingOverride>{"polling", &O::Polling},
      FieldOf<O, config::Enabled>{"run-only-listed-reports", &O::RunOnlyListedReports}};
};

template <>
struct Compared<config::Custom> {
  using C = config::Custom;
  static constexpr auto list =
      std::tuple{FieldOf<C, std::optional<bool>>{"enable", &C::Enable},
                 FieldOf<C, std::optional<config::Change>>{"change", &C::Change}};
};

template <>
struct Compared<config::Change> {
  using C = config::Change;
  // Keys become path elements exactly as written, so their case shows in the output ("Interval"
  // here, "enable" above).
  static constexpr auto list = std::tuple{
      FieldOf<C, std::optional<config::Intervals>>{"Interval", &C::Interval},
      FieldOf<C, std::map<std::string, config::EnabledMetric>>{"metrics", &C::Metrics},
      FieldOf<C, std::map<std::string, std::vector<std::string>>>{"InterfaceFilter",
                                                                 &C::InterfaceFilter},
      FieldOf<C, std::map<std::string, std::string>>{"PollingInterval", &C::PollingInterval}};
};

template <>
struct Compared<config::Intervals> {
  using I = config::Intervals;
  static constexpr auto list = std::tuple{FieldOf<I, config::Interval>{"Snmp", &I::Snmp},
                                          FieldOf<I, config::Interval>{"Gnmi", &I::Gnmi},
                                          FieldOf<I, config::Interval>{"Metadata", &I::Metadata}};
};

template <>
struct Compared<config::Interval> {
  using I = config::Interval;
  static constexpr auto list =
      std::tuple{FieldOf<I, std::chrono::nanoseconds>{"Period", &I::Period},
                 FieldOf<I, bool>{"Delay", &I::Delay}};
};

template <>
struct Compared<config::EnabledMetric> {
  using E = config::EnabledMetric;
  static constexpr auto list = std::tuple{FieldOf<E, config::Enabled>{"Enabled", &E::Enabled}};
};

template <>
struct Compared<config::PollingOverride> {
  using P = config::PollingOverride;
  static constexpr auto list =
      std::tuple{FieldOf<P, std::optional<config::SNMPPollingOverride>>{"SNMP", &P::SNMP}};
};

template <>
struct Compared<config::SNMPPollingOverride> {
  using S = config::SNMPPollingOverride;
  static constexpr auto list = std::tuple{
      FieldOf<S, std::optional<int64_t>>{"Retries", &S::Retries},
      FieldOf<S, std::optional<std::chrono::nanoseconds>>{"Timeout", &S::Timeout},
      FieldOf<S, std::optional<int64_t>>{"MaxOids", &S::MaxOids},
      FieldOf<S, std::optional<uint32_t>>{"MaxRepetitions", &S::MaxRepetitions},
      FieldOf<S, std::optional<int64_t>>{"Workers", &S::Workers}};
};

template <>
struct Compared<config::Source> {
  using S = config::Source;
  static constexpr auto list = std::tuple{
      FieldOf<S, std::string>{"Name", &S::Name},
      FieldOf<S, config::Interval>{"Interval", &S::Interval},
      FieldOf<S, std::string>{"OID", &S::OID},
      FieldOf<S, std::vector<std::string>>{"List", &S::List},
      FieldOf<S, std::string>{"Kind", &S::Kind}, FieldOf<S, config::Join>{"Join", &S::Join},
      FieldOf<S, std::string>{"Path", &S::Path}, FieldOf<S, std::string>{"Mode", &S::Mode},
      FieldOf<S, config::Extra>{"Extra", &S::Extra},
      FieldOf<S, std::string>{"Origin", &S::Origin},
      FieldOf<S, std::vector<std::string>>{"Reports", &S::Reports}};
};

template <>
struct Compared<config::Join> {
  using J = config::Join;
  static constexpr auto list = std::tuple{
      FieldOf<J, std::string>{"Index", &J::Index},
      FieldOf<J, std::map<std::string, std::vector<std::string>>>{"Group", &J::Group},
      FieldOf<J, config::Refresh>{"Refresh", &J::Refresh},
      FieldOf<J, std::optional<std::vector<std::string>>>{"IndexFilter", &J::IndexFilter}};
};

template <>
struct Compared<config::Refresh> {
  static constexpr auto list =
      std::tuple{FieldOf<config::Refresh, int64_t>{"Index", &config::Refresh::Index}};
};

template <>
struct Compared<config::Extra> {
  using E = config::Extra;
  static constexpr auto list = std::tuple{
      FieldOf<E, std::chrono::nanoseconds>{"SampleInterval", &E::SampleInterval},
      FieldOf<E, std::chrono::nanoseconds>{"HeartbeatInterval", &E::HeartbeatInterval},
      FieldOf<E, bool>{"SuppressRedundant", &E::SuppressRedundant}};
};

// Record admits types with either list, and Members prefers the local Compared list when a type
// has both.
template <class T>
concept OwnList = requires { Compared<T>::list; };
template <class T>
concept Record = OwnList<T> || config::FieldRecord<T>;

template <class T>
constexpr const auto& Members() {
  if constexpr (OwnList<T>) {
    return Compared<T>::list;
  } else {
    return config::Fields<T>::list;
  }
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class V>
struct IsMap<std::map<std::string, V>> : std::true_type {};

// Renders a leaf for From and To. A Secret always prints as the masked text, so secret values
// never reach the log. A string vector {"a","b"} prints as "[a b]", and enums print as their
// number. Any other leaf type must work with std::to_string or it fails to compile.
template <class T>
std::string Text(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return value;
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, kit::secret::Secret>) {
    return std::string(kit::secret::Secret::kMasked);
  } else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) {
    return kit::gotext::FormatDuration(value);
  } else if constexpr (std::is_same_v<T, config::Transport>) {
    return value.Name;
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return fmt::format("[{}]", fmt::join(value, " "));
  } else if constexpr (std::is_enum_v<T>) {
    return std::to_string(static_cast<long long>(value));
  } else {
    return std::to_string(value);
  }
}

class Comparer {
 public:
  explicit Comparer(ChangeLog& out) : out_(out) {}

  // a or b null: absent on that side. kind is "update", or "create" and
  // "delete" while one side stands in as a zero value.
  template <class T>
  void Compare(const T* a, const T* b, std::string_view kind) {
    if constexpr (IsOptional<T>::value) {
      using V = typename T::value_type;
      // An empty optional counts as absent. For example, an unset-to-set change reaches
      // CompareLeaves with a null a and is logged as "create".
      Compare<V>(a && *a ? &**a : nullptr, b && *b ? &**b : nullptr, kind);
    } else if constexpr (IsMap<T>::value) {
      // a and b must be non-null here. CompareRecords and CompareMaps pass real or zero values
      // whenever the member is a map.
      CompareMaps(*a, *b, kind);
    } else if constexpr (Record<T>) {
      CompareRecords(a, b, kind);
    } else {
      CompareLeaves(a, b, kind);
    }
  }

 private:
  template <class V>
  void CompareMaps(const std::map<std::string, V>& a, const std::map<std::string, V>& b,
                   std::string_view kind) {
    // The std::set merges both key sets in sorted order, so each key is visited once and entries
    // come out in key order.
    std::set<std::string> keys;
    for (const auto& entry : a) keys.insert(entry.first);
    for (const auto& entry : b) keys.insert(entry.first);
    for (const std::string& key : keys) {
      auto in_a = a.find(key);
      auto in_b = b.find(key);
      path_.push_back(key);
      const V* value_a = in_a == a.end() ? nullptr : &in_a->second;
      const V* value_b = in_b == b.end() ? nullptr : &in_b->second;
      // For records and maps, a missing side becomes a zero value so each leaf inside gets its own
      // entry. Example: a new report key "x" with Enable set yields
      // ["override","reports","x","enable"] as create, To "true". For leaves, the null is passed
      // on and CompareLeaves picks the kind.
      if constexpr (Record<V> || IsMap<V>::value) {
        // One static zero per value type, built on first use and shared by every call.
        static const V zero{};
        if (!value_a) Compare(&zero, value_b, "create");
        else if (!value_b) Compare(value_a, &zero, "delete");
        else Compare(value_a, value_b, kind);
      } else {
        Compare(value_a, value_b, kind);
      }
      path_.pop_back();
    }
  }

  template <class T>
  void CompareRecords(const T* a, const T* b, std::string_view kind) {
    // When one side is missing it becomes a zero record. Because leaves equal to the zero are
    // skipped, a created record logs only its non-default members.
    if (!a && !b) return;
    static const T zero{};
    if (!a) {
      a = &zero;
      kind = "create";
    } else if (!b) {
      b = &zero;
      kind = "delete";
    }
    // A fold over the members in list order: push the key, compare, pop. path_ therefore holds
    // exactly the current key path, and entries follow member order.
    std::apply(
        [&](const auto&... field) {
          ((path_.emplace_back(field.key), Compare(&(a->*field.member), &(b->*field.member), kind),
            path_.pop_back()),
           ...);
        },
        Members<T>());
  }

  template <class T>
  void CompareLeaves(const T* a, const T* b, std::string_view kind) {
    if (!a && !b) return;
    if (a && b && *a == *b) return;
    // A null side decides the type. Otherwise kind is inherited, and it may already be "create" or
    // "delete" from a zero substitution.
    std::string type(!a ? "create" : !b ? "delete" : kind);
    ChangeLogEntry entry{type, path_, std::nullopt, std::nullopt};
    // From is left out for creations and To for deletions, so the zero value never appears in the
    // log.
    if (a && type != "create") entry.From = Text(*a);
    if (b && type != "delete") entry.To = Text(*b);
    out_.push_back(std::move(entry));
  }

  ChangeLog& out_;
  std::vector<std::string> path_;
};

template <class T>
ChangeLog CompareValues(const T& older, const T& newer) {
  ChangeLog log;
  // Both pointers are non-null at the top, so "update" is the kind unless a zero substitution
  // lower down changes it.
  Comparer(log).Compare(&older, &newer, "update");
  return log;
}

}  // namespace

ChangeLog CompareDevices(const config::Device& older, const config::Device& newer) {
  return CompareValues(older, newer);
}

ChangeLog CompareSources(const config::Source& older, const config::Source& newer) {
  return CompareValues(older, newer);
}

std::string ChangeLogText(const ChangeLog& log) {
  // ordered_json keeps the keys in the order Type, Path, From, To, and an absent side becomes
  // null. Example: [{"Type":"update","Path":["host"],"From":"a","To":"b"}]. An empty log dumps as
  // [].
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const ChangeLogEntry& entry : log) {
    nlohmann::ordered_json item;
    item["Type"] = entry.Type;
    item["Path"] = entry.Path;
    item["From"] = entry.From ? nlohmann::ordered_json(*entry.From) : nullptr;
    item["To"] = entry.To ? nlohmann::ordered_json(*entry.To) : nullptr;
    entries.push_back(std::move(item));
  }
  return entries.dump();
}

}  // namespace zendor::device

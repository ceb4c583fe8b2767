/*
 * Registers each member of a metric set view in turn: BuildOpts derives its options, then Bind
 * registers or finds the family of the member's kind through the Registerer and writes a handle
 * into the member. A member slot is a variant of pointers to the six handle types. The templates
 * below map each alternative to its registry kind, and tell single from vector and histogram from
 * the rest, all at compile time. RegisterStruct and RegisterLabeledStruct differ only in the
 * variable labels each family gets and in the series or curried labels a member is bound to.
 */
#include "kit/metrics/struct_registration.h"

#include <charconv>

#include <fmt/format.h>

#include "kit/metrics/snake_case.h"

namespace zendor::kit::metrics {
namespace {

// Pointers to single handles; members of these types bind to one series, the others to a whole
// family.
template <class T>
constexpr bool kIsSingle = std::is_same_v<T, Counter*> || std::is_same_v<T, Gauge*> ||
                           std::is_same_v<T, Histogram*>;

// Only histogram members read the buckets tag; on other kinds the tag is ignored.
template <class T>
constexpr bool kIsHistogram = std::is_same_v<T, Histogram*> || std::is_same_v<T, HistogramVec*>;

// The registry's metric kind behind a member type.
template <class T>
struct KindOf;
// The primary template is only declared, so a slot type without a specialization here fails to
// compile in Bind.
template <>
struct KindOf<Counter*> { using type = prometheus::Counter; };
template <>
struct KindOf<CounterVec*> { using type = prometheus::Counter; };
template <>
struct KindOf<Gauge*> { using type = prometheus::Gauge; };
template <>
struct KindOf<GaugeVec*> { using type = prometheus::Gauge; };
template <>
struct KindOf<Histogram*> { using type = prometheus::Histogram; };
template <>
struct KindOf<HistogramVec*> { using type = prometheus::Histogram; };

// Indexes by slot.index(), so the names must follow the order of MemberSlot's alternatives; the
// result serves only the debug log.
std::string_view KindName(const MemberSlot& slot) {
  static constexpr std::string_view kNames[] = {"Counter",    "Gauge",    "Histogram",
                                                "CounterVec", "GaugeVec", "HistogramVec"};
  return kNames[slot.index()];
}

// Always yields at least one item and never trims: an empty text gives one empty item, "1,,2"
// gives "1", "" and "2", and "1, 2" keeps the space before 2.
std::vector<std::string_view> Split(std::string_view text) {
  std::vector<std::string_view> items;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    items.push_back(text.substr(start, comma - start));
    if (comma == std::string_view::npos) return items;
    start = comma + 1;
  }
}

errors::Result<double> ParseBound(std::string_view item) {
  std::string_view digits = item;
  // from_chars takes no leading plus, so one is dropped, except before a minus, so "+-1" stays
  // invalid; "+" alone is kept and fails.
  if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-') digits.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) {
    return tl::unexpected(errors::Errorf("parsing \"{}\": value out of range", item));
  }
  // The whole item must be consumed, so "2.5ms" and " 2" are invalid syntax.
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return tl::unexpected(errors::Errorf("parsing \"{}\": invalid syntax", item));
  }
  return value;
}

errors::Result<std::vector<double>> ParseBuckets(std::string_view tag) {
  std::vector<double> bounds;
  // Without this, an empty tag would split into one empty item that fails to parse. Bounds are not
  // checked for order here; the registry refuses unsorted ones.
  if (tag.empty()) return bounds;
  for (std::string_view item : Split(tag)) {
    auto bound = ParseBound(item);
    if (!bound) {
      return tl::unexpected(errors::Wrap(
          bound.error(),
          "Could not parse buckets label. Make sure the value is a comma-separated list of "
          "floating points"));
    }
    bounds.push_back(*bound);
  }
  return bounds;
}

errors::Result<MetricOpts> BuildOpts(const MemberView& member, std::string_view set_namespace,
                                     const logger::Logger& log) {
  MetricOpts opts;
  // A non-empty tag wins over the derived value: the namespace otherwise comes from the set's type
  // name, and the name from the member name in snake case.
  opts.namespace_name =
      member.tags.namespace_name.empty() ? set_namespace : member.tags.namespace_name;
  opts.name = member.tags.name.empty() ? ToSnakeCase(member.name) : member.tags.name;
  opts.help = member.tags.help;
  log.Debug("Created metric", "field", member.name, "type", KindName(member.slot), "namespace",
            opts.namespace_name, "name", opts.name, "help", opts.help);
  const bool histogram = std::visit(
      [](auto slot) { return kIsHistogram<decltype(slot)>; }, member.slot);
  if (histogram) {
    auto buckets = ParseBuckets(member.tags.buckets);
    if (!buckets) return tl::unexpected(buckets.error());
    opts.buckets = *std::move(buckets);
  }
  return opts;
}

// Makes or finds the member's family and binds the member: to the series of
// series_labels for a single member, to the family with fixed_labels curried
// for a vector member (fixed_labels name variable labels of the family).
errors::Error Bind(const Registerer& registerer, const MetricOpts& opts, const MemberSlot& slot,
                   std::vector<std::string> variable_labels, const Labels& series_labels,
                   const Labels& fixed_labels) {
  return std::visit(
      [&](auto member) -> errors::Error {
        using Slot = decltype(member);
        using Kind = typename KindOf<Slot>::type;
        auto vec = registerer.RegisterOrGetVec<Kind>(opts, std::move(variable_labels));
        if (!vec) return vec.error();
        if constexpr (kIsSingle<Slot>) {
          // A single member's series needs values for exactly the family's variable labels:
          // RegisterStruct gives none and clears those labels, while RegisterLabeledStruct gives
          // the labels the names were taken from.
          auto series = (*vec)->GetMetricWith(series_labels);
          if (!series) return series.error();
          *member = std::remove_pointer_t<Slot>(*std::move(series));
        } else {
          *member = std::remove_pointer_t<Slot>(*std::move(vec), fixed_labels);
        }
        return {};
      },
      slot);
}

// Renders name=value pairs joined by commas, in the map's iteration order, for the debug log only.
std::string JoinLabels(const Labels& labels) {
  std::vector<std::string> items;
  for (const auto& [name, value] : labels) items.push_back(name + "=" + value);
  return fmt::format("{}", fmt::join(items, ","));
}

}  // namespace

std::string SetNamespace(std::string_view type_name) {
  // Keeps only the part after the last ::, so "ns::GlobalReportingMetrics" becomes
  // "GlobalReportingMetrics", then "GlobalReporting", then "global_reporting".
  if (const size_t colon = type_name.rfind("::"); colon != std::string_view::npos) {
    type_name.remove_prefix(colon + 2);
  }
  constexpr std::string_view kSuffix = "Metrics";
  if (type_name.ends_with(kSuffix)) type_name.remove_suffix(kSuffix.size());
  return ToSnakeCase(type_name);
}

errors::Error RegisterStruct(const Registerer& registerer, const SetView& set,
                             const std::vector<std::string>& label_names,
                             const logger::Logger& log) {
  const std::string set_namespace = SetNamespace(set.type_name);
  log.Debug("Registering metric structure", "struct-name", set.type_name, "namespace",
            set_namespace, "labels", fmt::format("{}", fmt::join(label_names, ",")));
  for (const MemberView& member : set.members) {
    auto opts = BuildOpts(member, set_namespace, log);
    if (!opts) return opts.error();
    // Worked: a vector member tagged with labels "zone", with label_names {"service"}, gets the
    // variable labels zone then service.
    std::vector<std::string> variable_labels;
    if (!member.tags.labels.empty()) {
      for (std::string_view name : Split(member.tags.labels)) variable_labels.emplace_back(name);
    }
    variable_labels.insert(variable_labels.end(), label_names.begin(), label_names.end());
    const bool single =
        std::visit([](auto slot) { return kIsSingle<decltype(slot)>; }, member.slot);
    // A single member gets a family with no variable labels and is bound below to its one series
    // with empty labels.
    if (single) variable_labels.clear();
    // Empty fixed labels mean vector members are bound with nothing curried.
    if (auto err = Bind(registerer, *opts, member.slot, std::move(variable_labels), {}, {})) {
      return err;
    }
  }
  return {};
}

errors::Error RegisterLabeledStruct(const Registerer& registerer, const SetView& set,
                                    const Labels& labels, const logger::Logger& log) {
  const std::string set_namespace = SetNamespace(set.type_name);
  log.Debug("Registering metric structure", "struct-name", set.type_name, "namespace",
            set_namespace, "labels", JoinLabels(labels));
  std::vector<std::string> names;
  // The same names become the variable labels of every member's family; Bind takes its own copy on
  // each call.
  for (const auto& [name, value] : labels) names.push_back(name);
  for (const MemberView& member : set.members) {
    auto opts = BuildOpts(member, set_namespace, log);
    if (!opts) return opts.error();
    if (auto err = Bind(registerer, *opts, member.slot, names, labels, labels)) return err;
  }
  return {};
}

}  // namespace zendor::kit::metrics

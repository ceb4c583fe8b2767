#pragma once

#include <concepts>
#include <string_view>
#include <variant>
#include <vector>

#include "kit/metrics/handles.h"

// How a metric set declares its members. A set is a record of metric handles
// with a static table, walked in declaration order by registration:
//
//   struct ReconcilerMetrics {
//     Counter ReconcileError;
//     static const SetDeclaration<ReconcilerMetrics>& Declaration();
//   };
//
// Only the members in the table are registered.
namespace zendor::kit::metrics {

// How a member is exported; every tag may be left empty.
struct Tags {
  std::string_view namespace_name = {};  // empty: the set's namespace
  std::string_view name = {};            // empty: the member name in snake case
  std::string_view help = {};
  std::string_view labels = {};   // variable labels of a vector member, ","-separated, plain form only
  std::string_view buckets = {};  // histogram upper bounds, ","-separated
};

template <class Set>
struct Member {
  std::string_view name;  // as declared, upper camel case
  std::variant<Counter Set::*, Gauge Set::*, Histogram Set::*, CounterVec Set::*, GaugeVec Set::*,
               HistogramVec Set::*>
      pointer;
  Tags tags = {};
};

template <class Set>
struct SetDeclaration {
  // The qualified type name ("zendor::metrics::GlobalMetrics"); its last part
  // less "Metrics" gives the set's namespace.
  std::string_view type_name;
  std::vector<Member<Set>> members;
};

template <class Set>
concept MetricSet = requires {
  { Set::Declaration() } -> std::same_as<const SetDeclaration<Set>&>;
};

// A member of one set instance: where registration stores the metric.
using MemberSlot =
    std::variant<Counter*, Gauge*, Histogram*, CounterVec*, GaugeVec*, HistogramVec*>;

struct MemberView {
  std::string_view name;
  Tags tags;
  MemberSlot slot;
};

struct SetView {
  std::string_view type_name;
  std::vector<MemberView> members;
};

template <MetricSet Set>
SetView ViewOf(Set& set) {
  const SetDeclaration<Set>& declaration = Set::Declaration();
  SetView view{declaration.type_name, {}};
  view.members.reserve(declaration.members.size());
  for (const Member<Set>& member : declaration.members) {
    MemberSlot slot = std::visit([&set](auto pointer) -> MemberSlot { return &(set.*pointer); },
                                 member.pointer);
    view.members.push_back({member.name, member.tags, slot});
  }
  return view;
}

}  // namespace zendor::kit::metrics

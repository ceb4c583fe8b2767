#pragma once

#include <chrono>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "config/ranges.h"

// One list of keyed members per settings record, shared by decoding, merging
// and comparison so that no operation keeps its own copy of the members.
namespace zendor::config {

// The range type of a member: counts and durations have one, other members
// none (void).
template <class Member>
using RangeOf = std::conditional_t<
    std::is_same_v<Member, std::chrono::nanoseconds>, DurationRange,
    std::conditional_t<std::is_integral_v<Member> && !std::is_same_v<Member, bool>, CountRange,
                       void>>;

template <class Record, class Member>
struct FieldOf {
  std::string_view key;
  Member Record::*member;
  // Where given, a decoded value outside it is refused.
  const RangeOf<Member>* range = nullptr;
};

// Specialised for each record with `static constexpr auto list = std::tuple{...}`.
template <class T>
struct Fields;

template <class T>
concept FieldRecord = requires { Fields<T>::list; };

// Calls visit(field) for every field of T, in declaration order.
template <FieldRecord T, class Visit>
void ForEachField(Visit&& visit) {
  std::apply([&](const auto&... field) { (visit(field), ...); }, Fields<T>::list);
}

}  // namespace zendor::config

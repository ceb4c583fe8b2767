#pragma once

#include <string_view>
#include <tuple>

// One list of keyed members per settings record, shared by decoding, merging
// and comparison so that no operation keeps its own copy of the members.
namespace zendor::config {

template <class Record, class Member>
struct FieldOf {
  std::string_view key;
  Member Record::*member;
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

#include "gnmi/typed_value.h"

#include "gnmi/gnmi.pb.h"

namespace zendor::gnmi {

namespace {

tree::PlainValue Array(const ::gnmi::ScalarArray& array) {
  tree::PlainList list;
  for (const ::gnmi::TypedValue& element : array.element()) list.push_back(Value(element));
  return {std::move(list)};
}

}  // namespace

tree::PlainValue Value(const ::gnmi::TypedValue& value) {
  switch (value.value_case()) {
    case ::gnmi::TypedValue::kStringVal: return {value.string_val()};
    case ::gnmi::TypedValue::kIntVal: return {std::int64_t{value.int_val()}};
    case ::gnmi::TypedValue::kUintVal: return {std::uint64_t{value.uint_val()}};
    case ::gnmi::TypedValue::kBoolVal: return {value.bool_val()};
    case ::gnmi::TypedValue::kBytesVal: return {tree::Bytes{value.bytes_val()}};
    case ::gnmi::TypedValue::kDoubleVal: return {value.double_val()};
    case ::gnmi::TypedValue::kLeaflistVal: return Array(value.leaflist_val());
    default: return {};
  }
}

}  // namespace zendor::gnmi

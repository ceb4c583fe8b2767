#pragma once

#include <optional>
#include <type_traits>
#include <vector>

#include "config/field_list.h"

// Leaf-by-leaf merge of settings layers, the first layer winning: each leaf
// takes the first non-zero value, so a false or a 0 never hides a lower
// layer. Optional parts are always made in the result, from the layers that
// have one.
namespace zendor::config {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
void MergeLayers(T& out, const std::vector<const T*>& layers) {
  if constexpr (IsOptional<T>::value) {
    using Part = typename T::value_type;
    std::vector<const Part*> present;
    for (const T* layer : layers) {
      if (*layer) present.push_back(&**layer);
    }
    out.emplace();
    MergeLayers(*out, present);
  } else if constexpr (FieldRecord<T>) {
    ForEachField<T>([&](const auto& field) {
      using Member = std::remove_reference_t<decltype(out.*field.member)>;
      std::vector<const Member*> values;
      values.reserve(layers.size());
      for (const T* layer : layers) values.push_back(&(layer->*field.member));
      MergeLayers(out.*field.member, values);
    });
  } else {
    out = T{};
    for (const T* layer : layers) {
      if (!(*layer == T{})) {
        out = *layer;
        return;
      }
    }
  }
}

}  // namespace zendor::config

#pragma once

#include <memory>

namespace zendor::common {

// A pointer to a fresh copy of value, for optional fields.
template <class T>
std::unique_ptr<T> ToPtr(T value) {
  return std::make_unique<T>(std::move(value));
}

}  // namespace zendor::common

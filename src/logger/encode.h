#pragma once

#include <chrono>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "lib/kit/errors/error.h"
#include "logger/error_reporter.h"

// Encoding of entry members. Internal to the logger; the public contract is
// on Logger.
namespace zendor::logger::detail {

// Room for a typical entry without touching the heap.
using Buffer = fmt::basic_memory_buffer<char, 1024>;

inline void AppendRaw(Buffer& buffer, std::string_view text) {
  buffer.append(text.data(), text.data() + text.size());
}

// A JSON string; control characters are escaped and invalid UTF-8 becomes
// U+FFFD, so every line stays valid JSON whatever the text.
void AppendString(Buffer& buffer, std::string_view text);

// ,"key":
void AppendKey(Buffer& buffer, std::string_view key);

void AppendInt(Buffer& buffer, int64_t value);
void AppendUint(Buffer& buffer, uint64_t value);
// The shortest JSON number; NaN and the infinities as strings.
void AppendFloat(Buffer& buffer, double value);
// The duration text ("1.5s") as a JSON string.
void AppendDuration(Buffer& buffer, std::chrono::nanoseconds value);
// A JSON number of microseconds, fraction allowed ("1234.567").
void AppendMicroseconds(Buffer& buffer, std::chrono::nanoseconds value);

// ,"t":<epoch milliseconds of now>
void AppendTime(Buffer& buffer);

std::string FloatText(double value);
std::string DurationText(std::chrono::nanoseconds value);

template <class T>
struct IsDuration : std::false_type {};
template <class Rep, class Period>
struct IsDuration<std::chrono::duration<Rep, Period>> : std::true_type {};

template <class T>
constexpr bool kIsText = std::is_convertible_v<const T&, std::string_view> &&
                         !std::is_same_v<T, std::nullptr_t>;

// Text of a value that converts to text; a null character pointer is "<nil>".
template <class T>
std::string_view TextOf(const T& value) {
  if constexpr (std::is_pointer_v<T>) {
    if (value == nullptr) return "<nil>";
  }
  return std::string_view(value);
}

template <class T>
constexpr bool kIsNumber = std::is_arithmetic_v<T> && !std::is_same_v<T, bool> &&
                           !std::is_same_v<T, char>;

// Appends the value's text form unquoted: what a JSON string of it holds.
template <class T>
void AppendText(Buffer& buffer, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    AppendRaw(buffer, value ? "true" : "false");
  } else if constexpr (std::is_same_v<T, char>) {
    buffer.push_back(value);
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    AppendRaw(buffer, "<nil>");
  } else if constexpr (std::is_same_v<T, kit::errors::Error>) {
    AppendRaw(buffer, value.Message());
  } else if constexpr (IsDuration<T>::value) {
    AppendRaw(buffer, DurationText(
        std::chrono::duration_cast<std::chrono::nanoseconds>(value)));
  } else {
    fmt::format_to(std::back_inserter(buffer), "{}", value);
  }
}

template <class T>
void AppendValue(Buffer& buffer, const T& value) {
  if constexpr (kIsText<T>) {
    AppendString(buffer, TextOf(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    AppendFloat(buffer, static_cast<double>(value));
  } else if constexpr (kIsNumber<T> && std::is_signed_v<T>) {
    AppendInt(buffer, static_cast<int64_t>(value));
  } else if constexpr (kIsNumber<T>) {
    AppendUint(buffer, static_cast<uint64_t>(value));
  } else if constexpr (IsDuration<T>::value) {
    AppendDuration(buffer,
                   std::chrono::duration_cast<std::chrono::nanoseconds>(value));
  } else {
    Buffer text;
    AppendText(text, value);
    AppendString(buffer, {text.data(), text.size()});
  }
}

inline void AppendPairs(Buffer&) {}

// A trailing key without a value is dropped.
template <class Key>
void AppendPairs(Buffer&, const Key&) {}

template <class Key, class Value, class... Rest>
void AppendPairs(Buffer& buffer, const Key& key, const Value& value,
                 const Rest&... rest) {
  static_assert(kIsText<Key>, "log keys are text");
  AppendKey(buffer, std::string_view(key));
  AppendValue(buffer, value);
  AppendPairs(buffer, rest...);
}

inline void CollectKeys(std::string_view*) {}

template <class Key>
void CollectKeys(std::string_view*, const Key&) {}

// Stores the keys of alternating keys and values from keys on.
template <class Key, class Value, class... Rest>
void CollectKeys(std::string_view* keys, const Key& key, const Value&, const Rest&... rest) {
  static_assert(kIsText<Key>, "log keys are text");
  *keys = std::string_view(key);
  CollectKeys(keys + 1, rest...);
}

// The text of a value as an error-report tag: text as it is, numbers as the
// default text form, everything else as its own text form.
template <class T>
std::string TagText(const T& value) {
  if constexpr (kIsText<T>) {
    return std::string(TextOf(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    return FloatText(static_cast<double>(value));
  } else {
    Buffer text;
    AppendText(text, value);
    return std::string(text.data(), text.size());
  }
}

inline void CollectTags(Tags&) {}

template <class Key>
void CollectTags(Tags&, const Key&) {}

template <class Key, class Value, class... Rest>
void CollectTags(Tags& tags, const Key& key, const Value& value,
                 const Rest&... rest) {
  tags.emplace_back(std::string(std::string_view(key)), TagText(value));
  CollectTags(tags, rest...);
}

}  // namespace zendor::logger::detail

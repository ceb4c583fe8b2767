#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <tl/expected.hpp>

namespace zendor::kit::errors {

namespace detail {
// The typed value an error may carry (see Typed).
struct Payload {
  virtual ~Payload() = default;
};
}  // namespace detail

// An error value. A default-constructed Error means "no error". Copies share the
// same immutable error, and identity (used by Is) survives copying, so a
// sentinel declared once can be recognised anywhere along a chain of causes.
// Errors carry no stack: capturing one costs microseconds, so it is taken where
// an error is reported (see stack.h).
class Error {
 public:
  Error() = default;
  Error(const Error& other);
  Error(Error&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
  Error& operator=(const Error& other);
  Error& operator=(Error&& other) noexcept;
  ~Error();

  explicit operator bool() const { return node_ != nullptr; }

  // The text: "prefix: cause" for wrapped errors, causes joined by newlines for
  // joined ones, "<nil>" for no error.
  const std::string& Message() const;

  // What unwrapping yields: the wrapped error, every error argument of
  // Errorf, or the members of a joined error.
  const std::vector<Error>& Causes() const;

  // Identity, not text: two errors are equal when they are the same error.
  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

  struct Node;

 private:
  explicit Error(const Node* node) : node_(node) {}
  const Node* node_ = nullptr;

  friend Error MakeError(std::string message, std::vector<Error> causes);
  friend Error MakeTyped(std::string message, detail::Payload* payload,
                         const std::type_info& type);
  friend const detail::Payload* FindPayload(const Error& err, const std::type_info& type);
};

template <class T>
using Result = tl::expected<T, Error>;

// Builds an error from its text and causes; the helpers below are the usual
// way in.
Error MakeError(std::string message, std::vector<Error> causes);
// As MakeError with one cause-free error that owns payload, a T of type.
Error MakeTyped(std::string message, detail::Payload* payload, const std::type_info& type);
const detail::Payload* FindPayload(const Error& err, const std::type_info& type);

// An error with the given text.
Error New(std::string_view text);
// A sentinel error with the given text, never destroyed: threads that outlive
// main copy sentinels while static destructors run.
const Error& Sentinel(std::string_view text);
// An existing error is returned unchanged, identity kept; no error gives an
// error whose text is "<nil>".
Error New(const Error& err);

namespace detail {
template <class T>
void CollectCause(std::vector<Error>& causes, const T& arg) {
  if constexpr (std::is_same_v<std::decay_t<T>, Error>) {
    if (arg) causes.push_back(arg);
  }
}
}  // namespace detail

// Formats with fmt's "{}" syntax. Every argument that is an Error is printed as
// its text and kept as a cause, so Is and As reach it.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  std::vector<Error> causes;
  (detail::CollectCause(causes, args), ...);
  return MakeError(fmt::format(format, std::forward<Args>(args)...), std::move(causes));
}

// "prefix: cause". The cause stays reachable; no error in, no error out.
Error Wrap(const Error& err, std::string_view prefix);

template <typename... Args>
Error Wrapf(const Error& err, fmt::format_string<Args...> format, Args&&... args) {
  if (!err) return err;
  return Wrap(err, fmt::format(format, std::forward<Args>(args)...));
}

// Absent errors are dropped; none left gives no error, one gives that error,
// several give one error whose text joins theirs with newlines.
Error Join(const std::vector<Error>& errs);

// Whether target is err or one of its causes, at any depth.
bool Is(const Error& err, const Error& target);

namespace detail {
template <class T>
struct PayloadOf final : Payload {
  explicit PayloadOf(T v) : value(std::move(v)) {}
  T value;
};
}  // namespace detail

// An error carrying a typed value; T provides `std::string Message() const`.
template <class T>
Error Typed(T value) {
  std::string message = value.Message();
  return MakeTyped(std::move(message), new detail::PayloadOf<T>(std::move(value)), typeid(T));
}

// The first value of type T along err's chain of causes, or nullptr.
template <class T>
const T* As(const Error& err) {
  const detail::Payload* payload = FindPayload(err, typeid(T));
  return payload ? &static_cast<const detail::PayloadOf<T>*>(payload)->value : nullptr;
}

std::ostream& operator<<(std::ostream& out, const Error& err);

}  // namespace zendor::kit::errors

// Prints the error's text; takes no format specification.
template <>
struct fmt::formatter<zendor::kit::errors::Error> {
  constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
  template <class FormatContext>
  auto format(const zendor::kit::errors::Error& err, FormatContext& ctx) const {
    return fmt::format_to(ctx.out(), "{}", err.Message());
  }
};

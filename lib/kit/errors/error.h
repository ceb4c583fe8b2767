#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <fmt/format.h>
#include <tl/expected.hpp>

namespace zendor::kit::errors {

// One frame of the stack captured where an error was made.
struct StackFrame {
  std::uintptr_t address = 0;
  std::string function;
  std::string file;
  int line = 0;
};

// An error value. A default-constructed Error means "no error". Copies share the
// same immutable error, and identity (used by Is) survives copying, so a
// sentinel declared once can be recognised anywhere along a chain of causes.
class Error {
 public:
  Error() = default;

  explicit operator bool() const { return node_ != nullptr; }

  // The text: "prefix: cause" for wrapped errors, causes joined by newlines for
  // joined ones, "<nil>" for no error.
  const std::string& Message() const;

  // The text followed by the captured stack, one frame per line pair.
  std::string ErrorStack() const;

  // Return addresses of the stack captured where the innermost error was made,
  // innermost first; empty for no error.
  std::vector<std::uintptr_t> Callers() const;
  std::vector<StackFrame> StackFrames() const;

  // What unwrapping yields: the wrapped error, every %w-style argument, or the
  // members of a joined error.
  const std::vector<Error>& Causes() const;

  // Identity, not text: two errors are equal when they are the same error.
  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

  struct Node;

 private:
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;

  friend Error MakeError(std::string message, std::vector<Error> causes, bool capture_stack);
  friend Error MakeTyped(std::string message, std::shared_ptr<const void> payload,
                         std::type_index type);
  friend Error Wrap(const Error& err, std::string_view prefix);
  friend const void* FindPayload(const Error& err, std::type_index type);
};

template <class T>
using Result = tl::expected<T, Error>;

// Builds an error from its parts; the helpers below are the usual way in.
Error MakeError(std::string message, std::vector<Error> causes, bool capture_stack);
Error MakeTyped(std::string message, std::shared_ptr<const void> payload, std::type_index type);
const void* FindPayload(const Error& err, std::type_index type);

// An error with the given text and the caller's stack. Declare sentinels with it.
Error New(std::string_view text);
// An existing error is returned unchanged, stack and identity kept.
inline Error New(const Error& err) { return err; }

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
[[gnu::noinline]] Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  std::vector<Error> causes;
  (detail::CollectCause(causes, args), ...);
  return MakeError(fmt::format(format, std::forward<Args>(args)...), std::move(causes), true);
}

// "prefix: cause". The cause stays reachable and its stack is kept; no error in,
// no error out.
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

// An error carrying a typed value; T provides `std::string Message() const`.
template <class T>
[[gnu::noinline]] Error Typed(T value) {
  auto payload = std::make_shared<const T>(std::move(value));
  std::string message = payload->Message();
  return MakeTyped(std::move(message), std::move(payload), typeid(T));
}

// The first value of type T along err's chain of causes, or nullptr.
template <class T>
const T* As(const Error& err) {
  return static_cast<const T*>(FindPayload(err, typeid(T)));
}

std::ostream& operator<<(std::ostream& out, const Error& err);

}  // namespace zendor::kit::errors

template <>
struct fmt::formatter<zendor::kit::errors::Error> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const zendor::kit::errors::Error& err, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(err.Message(), ctx);
  }
};

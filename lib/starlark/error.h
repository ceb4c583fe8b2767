// Errors of the interpreter, returned as values at its public boundary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace starlark {

// A position in a source file; line and column count from 1, 0 means unknown.
struct Position {
  int32_t line = 0;
  int32_t col = 0;
};

// One entry of a backtrace: "file:line:col" for script frames, "<builtin>" for built-ins.
struct Frame {
  std::string function;
  std::string location;
};

// A failed parse, resolution or evaluation. Backtrace lists the innermost call last.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message, std::vector<Frame> backtrace = {})
      : message_(std::move(message)), backtrace_(std::move(backtrace)) {}

  const std::string& Message() const { return message_; }
  const std::vector<Frame>& Backtrace() const { return backtrace_; }

  // The message preceded by a "Traceback (most recent call last):" listing of the frames.
  std::string BacktraceText() const;

 private:
  std::string message_;
  std::vector<Frame> backtrace_;
};

template <class T>
using Result = tl::expected<T, Error>;

}  // namespace starlark

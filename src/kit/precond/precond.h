#pragma once

#include <source_location>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "lib/kit/errors/error.h"

// Assertions for conditions the process cannot run without.
namespace zendor::kit::precond {

// A format string together with the place of the call that passed it.
template <class... Args>
struct LocatedFormat {
  template <class Text>
  consteval LocatedFormat(const Text& text,
                          std::source_location where = std::source_location::current())
      : format(text), location(where) {}

  fmt::format_string<Args...> format;
  std::source_location location;
};

// Writes a panic entry through the secondary logger ("precondition",
// "error", "t", "caller", "m") and ends the process with status 2 at once.
[[noreturn]] void Fail(const errors::Error& err, std::string_view message,
                       const std::source_location& location);

// Nothing when err is absent; otherwise fails with the formatted message.
template <class... Args>
void CheckNoErrf(const errors::Error& err,
                 LocatedFormat<std::type_identity_t<Args>...> format, Args&&... args) {
  if (!err) [[likely]] return;
  Fail(err, fmt::format(format.format, std::forward<Args>(args)...), format.location);
}

// CheckNoErrf with the message "Unexpected error: <error text>".
void CheckNoErr(const errors::Error& err,
                std::source_location location = std::source_location::current());

}  // namespace zendor::kit::precond

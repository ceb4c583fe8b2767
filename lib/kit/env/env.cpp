/*
 * Wraps getenv, setenv, unsetenv and a walk of environ behind one mutex, so each read, write or
 * snapshot completes while other threads use these same functions. Set and Unset check the name
 * before taking the lock, and turn a failing libc call into an error carrying errno's text. Get
 * and Environ copy strings out while the lock is held, because POSIX lets a later setenv
 * invalidate what getenv returned.
 */
#include "lib/kit/env/env.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <mutex>

extern char** environ;

namespace zendor::kit::env {

namespace {

// A function-local static is built on first use, so it exists even for a caller running during
// static initialization.
std::mutex& EnvMutex() {
  static std::mutex mu;
  return mu;
}

errors::Error CheckName(std::string_view op, std::string_view name) {
  // The view "=\0" has length 2, so NUL is searched as well as '='; for example, a name "A\0B" of
  // size 3 is refused.
  if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos) {
    return errors::Errorf("{}: invalid variable name {:?}", op, name);
  }
  return {};
}

}  // namespace

std::optional<std::string> Get(std::string_view name) {
  // The std::string copy supplies the terminating NUL that getenv needs, since a string_view need
  // not end in one.
  std::string key(name);
  std::lock_guard lock(EnvMutex());
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

errors::Error Set(std::string_view name, std::string_view value) {
  if (auto err = CheckName("setenv", name)) return err;
  // setenv takes a C string, so a NUL would silently cut the value short; refusing it keeps Get's
  // result equal to what was set.
  if (value.find('\0') != std::string_view::npos) {
    return errors::Errorf("setenv {}: value holds a NUL byte", name);
  }
  std::string key(name);
  std::string text(value);
  std::lock_guard lock(EnvMutex());
  if (::setenv(key.c_str(), text.c_str(), 1) != 0) {
    return errors::Errorf("setenv {}: {}", name, std::error_code(errno, std::system_category()).message());
  }
  return {};
}

errors::Error Unset(std::string_view name) {
  if (auto err = CheckName("unsetenv", name)) return err;
  std::string key(name);
  std::lock_guard lock(EnvMutex());
  if (::unsetenv(key.c_str()) != 0) {
    return errors::Errorf("unsetenv {}: {}", name, std::error_code(errno, std::system_category()).message());
  }
  return {};
}

std::vector<std::string> Environ() {
  std::lock_guard lock(EnvMutex());
  std::vector<std::string> entries;
  // The null check on environ itself means an empty vector comes back when the environment pointer
  // is null.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

}  // namespace zendor::kit::env

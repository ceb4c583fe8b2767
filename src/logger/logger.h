#pragma once

#include <array>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "lib/kit/errors/error.h"
#include "logger/encode.h"
#include "logger/error_reporter.h"
#include "logger/global_level.h"
#include "logger/later_keys.h"
#include "logger/level.h"
#include "logger/line.h"
#include "logger/module.h"
#include "logger/writer.h"

namespace zendor::logger {

// A structured logger writing one JSON object per entry:
//   "l", the bound fields, "error", the call's pairs, "t" (epoch ms), "m".
// A value type: copies are independent and share the writer. Decorators
// return a new logger and leave the receiver unchanged.
//
// An entry is written when the logger has a writer and its level is neither
// below the logger's own level nor below the global level; that test comes
// before any formatting.
//
// kv arguments alternate keys (text) and values; a trailing key without a
// value is dropped. A key written again (bound again, or named by the call)
// keeps only its last member, in that member's place. Values: text as a JSON
// string; floating point as the shortest JSON number ("NaN", "+Inf", "-Inf" as
// strings); integers as JSON integers; bool as "true"/"false"; durations as
// duration text ("1.5s"); errors as their text ("<nil>" when absent); anything
// else through its fmt::formatter, as a JSON string.
class Logger {
 public:
  // Writes nothing.
  Logger() = default;

  // A logger on the writer (null: discard), own level trace, no bound fields.
  static Logger New(std::shared_ptr<Writer> writer);

  // Binds further string fields; kv alternates keys and values.
  Logger Context(std::initializer_list<std::string_view> kv) const;

  // Binds a duration as a JSON number of microseconds (fraction allowed),
  // whatever the key says.
  Logger Dur(std::string_view key, std::chrono::nanoseconds duration) const;

  // Replaces the own level.
  Logger Level(logger::Level level) const;

  // Takes the module's current level from the module table (disabled when
  // never set) and binds "module". Later table changes do not affect it.
  Logger Module(logger::Module module) const;

  template <class... KV>
  void Trace(std::string_view message, const KV&... kv) const {
    Entry(logger::Level::Trace, nullptr, message, kv...);
  }
  template <class... KV>
  void Debug(std::string_view message, const KV&... kv) const {
    Entry(logger::Level::Debug, nullptr, message, kv...);
  }
  template <class... KV>
  void Info(std::string_view message, const KV&... kv) const {
    Entry(logger::Level::Info, nullptr, message, kv...);
  }
  template <class... KV>
  void Warn(std::string_view message, const KV&... kv) const {
    Entry(logger::Level::Warn, nullptr, message, kv...);
  }

  // Adds "error" when err is present.
  template <class... KV>
  void Error(std::string_view message, const kit::errors::Error& err,
             const KV&... kv) const {
    Entry(logger::Level::Error, &err, message, kv...);
  }

  // As Error, then hands the error and the pairs as tags to the error
  // reporter (see SetErrorReporter), whatever the levels.
  template <class... KV>
  void CaptureError(std::string_view message, const kit::errors::Error& err,
                    const KV&... kv) const {
    Entry(logger::Level::Error, &err, message, kv...);
    Tags tags;
    detail::CollectTags(tags, kv...);
    detail::ReportError(err, tags);
  }

  // As Error at fatal level; then closes the writer and ends the process
  // with status 1, also when the levels suppress the entry.
  template <class... KV>
  [[noreturn]] void Fatal(std::string_view message,
                          const kit::errors::Error& err,
                          const KV&... kv) const {
    Entry(logger::Level::Fatal, &err, message, kv...);
    Exit();
  }

  // The message is formatted only when the entry will be written.
  template <class... Args>
  void Tracef(fmt::format_string<Args...> format, Args&&... args) const {
    Formatted(logger::Level::Trace, format, std::forward<Args>(args)...);
  }
  template <class... Args>
  void Debugf(fmt::format_string<Args...> format, Args&&... args) const {
    Formatted(logger::Level::Debug, format, std::forward<Args>(args)...);
  }
  template <class... Args>
  void Infof(fmt::format_string<Args...> format, Args&&... args) const {
    Formatted(logger::Level::Info, format, std::forward<Args>(args)...);
  }

  // Closes the writer when it can be closed.
  void Close() const;

 private:
  bool Enabled(logger::Level level) const {
    return writer_ != nullptr && level >= level_ && level >= GlobalLevel();
  }

  template <class... KV>
  void Entry(logger::Level level, const kit::errors::Error* err,
             std::string_view message, const KV&... kv) const {
    if (!Enabled(level)) return;
    std::array<std::string_view, sizeof...(KV) / 2> keys;
    detail::CollectKeys(keys.data(), kv...);
    detail::LaterKeys later(keys, !message.empty());
    Line line;
    Begin(line, level, err, later);
    Pairs(line, later, kv...);
    Finish(line, message);
  }

  static void Pairs(Line&, detail::LaterKeys&) {}
  template <class Key>
  static void Pairs(Line&, detail::LaterKeys&, const Key&) {}
  template <class Key, class Value, class... Rest>
  static void Pairs(Line& line, detail::LaterKeys& later, const Key& key,
                    const Value& value, const Rest&... rest) {
    later.Next();
    if (!later.Replaced(key)) line.Field(key, value);
    Pairs(line, later, rest...);
  }

  template <class... Args>
  void Formatted(logger::Level level, fmt::format_string<Args...> format,
                 Args&&... args) const {
    if (!Enabled(level)) return;
    detail::Buffer message;
    fmt::format_to(std::back_inserter(message), format,
                   std::forward<Args>(args)...);
    Line line;
    Begin(line, level, nullptr, detail::LaterKeys({}, message.size() != 0));
    Finish(line, {message.data(), message.size()});
  }

  // A bound field: its key and its member encoded as ,"key":value. Loggers
  // made from one another share the fields they have in common.
  struct BoundField {
    std::string key;
    std::string member;
  };
  using Fields = std::vector<std::shared_ptr<const BoundField>>;

  // "l", the bound fields and "error", each unless a later key replaces it.
  void Begin(Line& line, logger::Level level, const kit::errors::Error* err,
             const detail::LaterKeys& later) const;
  // "t" and "m", then one write.
  void Finish(Line& line, std::string_view message) const;
  [[noreturn]] void Exit() const;
  // A copy of the bound fields with room for more.
  Fields CopyFields(std::size_t more) const;
  // Adds the field last, in place of one bound before with the same key.
  static void Bind(Fields& fields, std::string_view key, const detail::Buffer& member);
  bool Binds(std::string_view key) const;

  std::shared_ptr<Writer> writer_;
  logger::Level level_ = logger::Level::Trace;
  // Each key once. Shared by copies: every device holds several loggers with
  // the same fields.
  std::shared_ptr<const Fields> fields_;
};

}  // namespace zendor::logger

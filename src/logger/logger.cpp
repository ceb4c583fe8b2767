/*
 * Builds decorated loggers and assembles entries. Each decorator copies the logger, copies the
 * pointers to its bound fields into a new vector, rebinds, and stores that vector as a new shared
 * constant, so the receiver is unchanged. Begin writes level, bound fields and error, the call's
 * pairs follow, and Finish adds time and message before one write.
 */
#include "logger/logger.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "logger/module_table.h"

namespace zendor::logger {

Logger Logger::New(std::shared_ptr<Writer> writer) {
  Logger logger;
  logger.writer_ = std::move(writer);
  return logger;
}

Logger Logger::Context(std::initializer_list<std::string_view> kv) const {
  Logger copy = *this;
  Fields fields = CopyFields(kv.size() / 2);
  // The it + 1 check drops a trailing key: {"a","1","b"} binds only a.
  for (auto it = kv.begin(); it != kv.end() && it + 1 != kv.end(); it += 2) {
    detail::Buffer member;
    detail::AppendKey(member, it[0]);
    detail::AppendString(member, it[1]);
    Bind(fields, it[0], member);
  }
  copy.fields_ = std::make_shared<const Fields>(std::move(fields));
  return copy;
}

Logger Logger::Dur(std::string_view key, std::chrono::nanoseconds duration) const {
  Logger copy = *this;
  Fields fields = CopyFields(1);
  detail::Buffer member;
  detail::AppendKey(member, key);
  detail::AppendMicroseconds(member, duration);
  Bind(fields, key, member);
  copy.fields_ = std::make_shared<const Fields>(std::move(fields));
  return copy;
}

Logger::Fields Logger::CopyFields(std::size_t more) const {
  Fields fields;
  fields.reserve((fields_ ? fields_->size() : 0) + more);
  if (fields_) fields.assign(fields_->begin(), fields_->end());
  return fields;
}

void Logger::Bind(Fields& fields, std::string_view key, const detail::Buffer& member) {
  // Removing and then appending moves a rebound key to the end and keeps each key once.
  std::erase_if(fields, [&](const auto& field) { return field->key == key; });
  fields.push_back(std::make_shared<const BoundField>(
      BoundField{std::string(key), std::string(member.data(), member.size())}));
}

bool Logger::Binds(std::string_view key) const {
  if (!fields_) return false;
  for (const auto& field : *fields_) {
    if (field->key == key) return true;
  }
  return false;
}

Logger Logger::Level(logger::Level level) const {
  Logger copy = *this;
  copy.level_ = level;
  return copy;
}

Logger Logger::Module(logger::Module module) const {
  Logger copy = Context({"module", ModuleName(module)});
  copy.level_ = ModuleLevel(module);
  return copy;
}

void Logger::Close() const {
  if (writer_) writer_->Close();
}

void Logger::Begin(Line& line, logger::Level level, const kit::errors::Error* err,
                   const detail::LaterKeys& later) const {
  const bool has_error = err != nullptr && *err;
  // A bound "l" or a call pair named "l" replaces the level member.
  if (!Binds("l") && !later.Replaced("l")) line.Level(level);
  if (fields_) {
    for (const auto& field : *fields_) {
      // The call's error wins over a bound "error"; bound fields named by a later pair, by "t", or
      // by "m" when there is a message are skipped too.
      if ((has_error && field->key == "error") || later.Replaced(field->key)) continue;
      line.Encoded(field->member);
    }
  }
  if (has_error && !later.Replaced("error")) line.Field("error", err->Message());
}

void Logger::Finish(Line& line, std::string_view message) const {
  line.Time();
  line.Message(message);
  const std::string_view entry = line.Finish();
  if (auto err = writer_->Write(entry)) {
    detail::Buffer notice;
    // Reported straight to stderr, since the writer itself just failed; the result of that write
    // is ignored.
    fmt::format_to(std::back_inserter(notice), "logger: could not write entry: {}\n", err);
    [[maybe_unused]] auto ignored = ::write(STDERR_FILENO, notice.data(), notice.size());
  }
}

void Logger::Exit() const {
  // _exit skips static destructors and atexit handlers, so closing and flushing come first.
  Close();
  std::fflush(nullptr);
  ::_exit(1);
}

}  // namespace zendor::logger

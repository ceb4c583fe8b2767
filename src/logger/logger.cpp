#include "logger/logger.h"

#include <unistd.h>

#include <cstdio>

#include "logger/module_table.h"

namespace zendor::logger {

Logger Logger::New(std::shared_ptr<Writer> writer) {
  Logger logger;
  logger.writer_ = std::move(writer);
  return logger;
}

Logger Logger::Context(std::initializer_list<std::string_view> kv) const {
  Logger copy = *this;
  detail::Buffer buffer;
  for (auto it = kv.begin(); it != kv.end() && it + 1 != kv.end(); it += 2) {
    detail::AppendKey(buffer, it[0]);
    detail::AppendString(buffer, it[1]);
  }
  copy.AppendFields(buffer);
  return copy;
}

Logger Logger::Dur(std::string_view key, std::chrono::nanoseconds duration) const {
  Logger copy = *this;
  detail::Buffer buffer;
  detail::AppendKey(buffer, key);
  detail::AppendMicroseconds(buffer, duration);
  copy.AppendFields(buffer);
  return copy;
}

void Logger::AppendFields(const detail::Buffer& encoded) {
  auto fields = std::make_shared<std::string>(fields_ ? *fields_ : std::string());
  fields->append(encoded.data(), encoded.size());
  fields_ = std::move(fields);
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

void Logger::Begin(Line& line, logger::Level level,
                   const kit::errors::Error* err) const {
  line.Level(level);
  if (fields_) line.Encoded(*fields_);
  if (err != nullptr && *err) line.Field("error", err->Message());
}

void Logger::Finish(Line& line, std::string_view message) const {
  line.Time();
  line.Message(message);
  if (auto err = writer_->Write(line.Finish())) {
    detail::Buffer notice;
    fmt::format_to(std::back_inserter(notice), "logger: could not write entry: {}\n", err);
    [[maybe_unused]] auto ignored = ::write(STDERR_FILENO, notice.data(), notice.size());
  }
}

void Logger::Exit() const {
  Close();
  std::fflush(nullptr);
  ::_exit(1);
}

}  // namespace zendor::logger

#include "logger/logger.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "logger/module_table.h"

namespace zendor::logger {

namespace {

// One member of an entry: its key as encoded and the member's place.
struct Member {
  std::string_view key;
  std::size_t begin;
  std::size_t end;
};

// The end of the JSON string that starts at pos, or npos.
std::size_t StringEnd(std::string_view text, std::size_t pos) {
  for (std::size_t i = pos + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The members of an entry "{...}\n" that the encoder wrote: keys are strings
// and values strings or plain numbers. False when entry is not of that form.
bool SplitMembers(std::string_view entry, std::vector<Member>& members) {
  std::size_t pos = 1;
  while (pos < entry.size() && entry[pos] != '}') {
    if (entry[pos] == ',') ++pos;
    const std::size_t begin = pos;
    if (pos >= entry.size() || entry[pos] != '"') return false;
    const std::size_t key_end = StringEnd(entry, pos);
    if (key_end == std::string_view::npos || key_end >= entry.size() || entry[key_end] != ':') {
      return false;
    }
    pos = key_end + 1;
    if (pos < entry.size() && entry[pos] == '"') {
      pos = StringEnd(entry, pos);
      if (pos == std::string_view::npos) return false;
    } else {
      pos = entry.find_first_of(",}", pos);
      if (pos == std::string_view::npos) return false;
    }
    members.push_back({entry.substr(begin, key_end - begin), begin, pos});
  }
  return pos < entry.size();
}

// The entry with each key once: a key written again (bound again, or named by
// the call) keeps only its last member, in that member's place. Empty when no
// key repeats.
std::string WithoutRepeatedKeys(std::string_view entry) {
  std::vector<Member> members;
  if (!SplitMembers(entry, members)) return {};
  std::vector<bool> keep(members.size(), true);
  bool repeated = false;
  for (std::size_t i = 0; i < members.size(); ++i) {
    for (std::size_t j = i + 1; j < members.size() && keep[i]; ++j) {
      if (members[i].key == members[j].key) keep[i] = false;
    }
    repeated = repeated || !keep[i];
  }
  if (!repeated) return {};
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!keep[i]) continue;
    if (out.size() > 1) out += ',';
    out.append(entry.substr(members[i].begin, members[i].end - members[i].begin));
  }
  out += "}\n";
  return out;
}

}  // namespace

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
  std::string_view entry = line.Finish();
  const std::string once = WithoutRepeatedKeys(entry);
  if (!once.empty()) entry = once;
  if (auto err = writer_->Write(entry)) {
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

/*
 * Renders JSON log entries as coloured single lines for a terminal by wrapping another writer.
 * Write parses each entry, renders time, level tag and message first, then the remaining fields in
 * their original order, and hands the line on; entries that do not parse as objects are forwarded
 * untouched. Messages and keys are quoted only when they hold control bytes, string values
 * whenever they are not plain printable ASCII.
 */
#include "logger/console_writer.h"

#include <ctime>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/kit/gotext/quote.h"

namespace zendor::logger {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDarkGray = "\x1b[90m";
constexpr std::string_view kCyan = "\x1b[36m";
constexpr std::string_view kRed = "\x1b[31m";

struct LevelStyle {
  std::string_view name;
  std::string_view tag;
  std::string_view colour;
};

constexpr LevelStyle kLevelStyles[] = {
    {"trace", "TRC", "\x1b[35m"}, {"debug", "DBG", "\x1b[33m"},
    {"info", "INF", "\x1b[32m"},  {"warn", "WRN", "\x1b[31m"},
    {"error", "ERR", "\x1b[1;31m"}, {"fatal", "FTL", "\x1b[1;31m"},
    {"panic", "PNC", "\x1b[1;31m"},
};

// Bytes a terminal may act on: C0 controls, DEL and the C1 range (U+0080 to
// U+009F, which UTF-8 writes as 0xC2 0x80..0x9F).
bool HasControl(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool NeedsQuote(std::string_view text) {
  // Stricter than HasControl: empty text, spaces, any non-ASCII byte, quotes and backslashes all
  // force quoting.
  if (text.empty()) return true;
  for (unsigned char c : text) {
    if (c <= 0x20 || c > 0x7E || c == '"' || c == '\\') return true;
  }
  return false;
}

std::string ValueText(const nlohmann::ordered_json& value) {
  // Non-string values print as their JSON text, so 5 stays 5, while a string such as "true" prints
  // bare as true.
  if (!value.is_string()) return value.dump();
  const auto& text = value.get_ref<const std::string&>();
  return NeedsQuote(text) ? kit::gotext::Quote(text) : text;
}

std::string LocalTime(int64_t epoch_ms) {
  // Milliseconds are truncated to whole seconds and shown in the process's local zone.
  std::time_t seconds = epoch_ms / 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

class ConsoleWriter : public Writer {
 public:
  explicit ConsoleWriter(std::shared_ptr<Writer> out) : out_(std::move(out)) {}

  kit::errors::Error Write(std::string_view entry) override {
    // Parsing without exceptions yields a discarded value on bad input, which is not an object, so
    // the raw entry is forwarded.
    auto object = nlohmann::ordered_json::parse(entry, nullptr, false);
    if (!object.is_object()) return out_->Write(entry);
    return out_->Write(Render(object));
  }

  void Close() override { out_->Close(); }

 private:
  static std::string Render(const nlohmann::ordered_json& object) {
    std::string line;
    auto out = std::back_inserter(line);
    if (auto t = object.find("t"); t != object.end() && t->is_number_integer()) {
      fmt::format_to(out, "{}{}{} ", kDarkGray, LocalTime(t->get<int64_t>()), kReset);
    }
    std::string_view level = "???";
    std::string_view colour = kReset;
    if (auto l = object.find("l"); l != object.end() && l->is_string()) {
      for (const auto& style : kLevelStyles) {
        if (style.name == l->get_ref<const std::string&>()) {
          level = style.tag;
          colour = style.colour;
        }
      }
    }
    fmt::format_to(out, "{}{}{}", colour, level, kReset);
    if (auto m = object.find("m"); m != object.end() && m->is_string()) {
      const auto& message = m->get_ref<const std::string&>();
      fmt::format_to(out, " {}", HasControl(message) ? kit::gotext::Quote(message) : message);
    }
    // Iteration follows the insertion order of ordered_json, so fields keep the entry's order; l,
    // t and m were already printed.
    for (const auto& [key, value] : object.items()) {
      if (key == "l" || key == "t" || key == "m") continue;
      std::string safe_key = HasControl(key) ? kit::gotext::Quote(key) : key;
      // Only the "error" field is drawn in red, key and value alike.
      if (key == "error") {
        fmt::format_to(out, " {}{}={}{}{}{}", kRed, safe_key, kReset, kRed, ValueText(value), kReset);
      } else {
        fmt::format_to(out, " {}{}={}{}", kCyan, safe_key, kReset, ValueText(value));
      }
    }
    line.push_back('\n');
    return line;
  }

  std::shared_ptr<Writer> out_;
};

}  // namespace

std::shared_ptr<Writer> NewConsoleWriter(std::shared_ptr<Writer> out) {
  return std::make_shared<ConsoleWriter>(std::move(out));
}

}  // namespace zendor::logger

/*
 * Collects builder calls into text. Scalars are formatted at once and handed to Put. Each Begin
 * call pushes a frame that gathers its entries until the matching End joins them with commas and
 * puts the result into the enclosing frame, or into the final text when no frame is open. Keyed
 * frames take the key from the last Key call, and End restores the key that was current when the
 * frame opened, so a finished container lands under its own key in the parent.
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "scriptvalue/builder.h"

namespace zendor::gnmi::tree {

// Renders a script value as compact text for comparisons in tests:
// None, True, 5, 1.5, "s", b"s", [a,b], {"k":v} (sorted as given), struct(k=v).
class ScriptText : public scriptvalue::ScriptValueBuilder {
 public:
  const std::string& Text() const { return text_; }

  void None() override { Put("None"); }
  void Bool(bool value) override { Put(value ? "True" : "False"); }
  void Int(std::int64_t value) override { Put(std::to_string(value)); }
  void Uint(std::uint64_t value) override { Put(std::to_string(value) + "u"); }
  void BigInt(std::string_view decimal) override { Put(std::string(decimal)); }
  // fmt's {} gives the shortest form that reads back the same, so 1.5 renders as 1.5f.
  void Float(double value) override { Put(fmt::format("{}f", value)); }
  void String(std::string_view value) override { Put(fmt::format("\"{}\"", value)); }
  void Bytes(std::string_view value) override { Put(fmt::format("b\"{}\"", value)); }
  void Oid(std::string_view dotted) override { Put(std::string(dotted)); }
  void BeginList() override { frames_.push_back({"[", "]", false, key_, {}}); }
  void EndList() override { End(); }
  void BeginDict() override { frames_.push_back({"{", "}", true, key_, {}}); }
  void EndDict() override { End(); }
  void BeginStruct(std::string_view constructor) override {
    frames_.push_back({std::string(constructor) + "(", ")", true, key_, {}});
  }
  void EndStruct() override { End(); }
  void Key(std::string_view key) override { key_ = key; }

 private:
  struct Frame {
    std::string open, close;
    bool keyed;
    std::string key;  // of the entry this frame becomes in its parent
    std::vector<std::pair<std::string, std::string>> entries;
  };

  // A value that arrives with no frame open becomes the whole text, replacing any earlier one. In
  // a dict or struct a key seen before overwrites its entry in place, so its first position stays;
  // lists only append.
  void Put(std::string text) {
    if (frames_.empty()) {
      text_ = std::move(text);
      return;
    }
    Frame& frame = frames_.back();
    if (frame.keyed) {
      std::string key = frame.open == "{" ? "\"" + key_ + "\":" : key_ + "=";
      for (auto& entry : frame.entries) {
        if (entry.first == key) {
          entry.second = std::move(text);
          return;
        }
      }
      frame.entries.emplace_back(key, std::move(text));
    } else {
      frame.entries.emplace_back("", std::move(text));
    }
  }

  void End() {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    std::string text = frame.open;
    for (std::size_t i = 0; i < frame.entries.size(); ++i) {
      if (i > 0) text += ",";
      text += frame.entries[i].first + frame.entries[i].second;
    }
    key_ = frame.key;
    Put(text + frame.close);
  }

  std::string text_;
  std::string key_;
  std::vector<Frame> frames_;
};

}  // namespace zendor::gnmi::tree

#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/enabled.h"
#include "config/ranges.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/secret/secret.h"

// The reader of a control request's JSON objects.
namespace zendor::zendor {

// A member of a request that no reader asked for, by its key path, with the
// nearest name the reader knows when one is close, or else the key path of
// the member of its name one level deeper or higher.
struct UnknownMember {
  std::string path;
  std::string suggestion;
};

// While a trace lives, every block made on its thread notes its object and
// the names asked of it. Reading never suspends, so a trace made around the
// reads of a request sees all of them. Traces nest; the innermost records.
class MemberTrace {
 public:
  MemberTrace();
  ~MemberTrace();
  MemberTrace(const MemberTrace&) = delete;
  MemberTrace& operator=(const MemberTrace&) = delete;

  // The members, in key order, of objects under root that a block read
  // and whose names it never asked for (in any letter case).
  std::vector<UnknownMember> Unknown(const nlohmann::json& root) const;

  static void Note(const nlohmann::json& object, std::string_view name);
  // Member of parent is absent but would be read as child (which must
  // outlive the trace): the names asked of child count for it.
  static void NoteAbsent(const nlohmann::json& parent, std::string_view member,
                         const nlohmann::json& child);

 private:
  using Names = std::set<std::string, std::less<>>;
  // The names asked of the object, spelled as asked; null when no block read
  // it.
  const Names* Asked(const nlohmann::json* object) const;
  // The object read as member of parent: given, or noted absent.
  const nlohmann::json* Child(const nlohmann::json& parent, std::string_view member) const;
  std::string OneLevelOff(const nlohmann::json& object, const std::string& path,
                          const nlohmann::json* parent, const std::string& parent_path,
                          std::string_view key) const;

  std::unordered_map<const nlohmann::json*, Names> asked_;
  std::unordered_map<const nlohmann::json*, std::map<std::string, const nlohmann::json*>> absent_;
  MemberTrace* outer_;
};

// One JSON object of a control request and its key path, for messages: keys
// match in any letter case, unknown keys are ignored (a MemberTrace finds
// them), and every reader leaves
// its output unchanged when the member is absent or null. A member of the
// wrong shape, at any depth, is an error naming its key path and the JSON
// type, never the value: it may be a credential.
class Block {
 public:
  // object must be a JSON object and outlive the block; path is empty at the
  // top.
  Block(const nlohmann::json& object, std::string path)
      : object_(object), path_(std::move(path)) {
    MemberTrace::Note(object_, {});
  }

  std::string Key(std::string_view key) const;
  // The member, or null when it is absent or null.
  const nlohmann::json* Get(std::string_view key) const;
  // "json: cannot read <type> into <key path>".
  kit::errors::Error Wrong(const nlohmann::json& value, std::string_view key) const;

  kit::errors::Error Text(std::string_view key, std::string& out) const;
  kit::errors::Error Bool(std::string_view key, bool& out) const;
  kit::errors::Error Bool(std::string_view key, std::optional<bool>& out) const;
  kit::errors::Error Enabled(std::string_view key, config::Enabled& out) const;
  // Whole nanoseconds within range; "<key path>: <value> is out of range
  // [<min>, <max>]" otherwise.
  kit::errors::Error Duration(std::string_view key, std::chrono::nanoseconds& out,
                              const config::DurationRange& range) const;
  kit::errors::Error Duration(std::string_view key, std::optional<std::chrono::nanoseconds>& out,
                              const config::DurationRange& range) const;
  kit::errors::Error Secret(std::string_view key, kit::secret::Secret& out) const;
  kit::errors::Error Secret(std::string_view key,
                            std::optional<kit::secret::Secret>& out) const;

  // An integer that fits Int; "json: number out of range for <key path>".
  template <class Int>
  kit::errors::Error Integer(std::string_view key, Int& out) const {
    const nlohmann::json* value = Get(key);
    if (value == nullptr) return {};
    if (!value->is_number_integer()) return Wrong(*value, key);
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<Int>::max());
    constexpr auto kMin = static_cast<int64_t>(std::numeric_limits<Int>::min());
    bool fits = false;
    if (value->is_number_unsigned()) {
      const uint64_t n = value->get<uint64_t>();
      fits = n <= kMax;
      out = fits ? static_cast<Int>(n) : out;
    } else {
      const int64_t n = value->get<int64_t>();
      fits = n >= kMin && (n < 0 || static_cast<uint64_t>(n) <= kMax);
      out = fits ? static_cast<Int>(n) : out;
    }
    if (!fits) return kit::errors::Errorf("json: number out of range for {}", Key(key));
    return {};
  }

  template <class Int>
  kit::errors::Error Integer(std::string_view key, std::optional<Int>& out) const {
    if (Get(key) == nullptr) return {};
    Int value{};
    if (kit::errors::Error err = Integer(key, value)) return err;
    out = value;
    return {};
  }

  // An integer as above, held to range when given.
  template <class Int>
  kit::errors::Error Integer(std::string_view key, Int& out,
                             const config::CountRange& range) const {
    if (kit::errors::Error err = Integer(key, out)) return err;
    if (Get(key) == nullptr) return {};
    return config::CheckRange(Key(key), static_cast<int64_t>(out), range);
  }
  template <class Int>
  kit::errors::Error Integer(std::string_view key, std::optional<Int>& out,
                             const config::CountRange& range) const {
    if (kit::errors::Error err = Integer(key, out)) return err;
    if (!out) return {};
    return config::CheckRange(Key(key), static_cast<int64_t>(*out), range);
  }

  // A protocol by its name in the table or by its code; 0 is unset.
  template <class Code, class FromName>
  kit::errors::Error Protocol(std::string_view key, Code& out, FromName from_name,
                              uint8_t last) const {
    const nlohmann::json* value = Get(key);
    if (value == nullptr) return {};
    if (value->is_string()) return Take(key, from_name(value->get<std::string>()), out);
    uint8_t code = 0;
    if (kit::errors::Error err = Integer(key, code)) return err;
    if (code > last) return kit::errors::Errorf("json: number out of range for {}", Key(key));
    out = static_cast<Code>(code);
    return {};
  }

  // read(Block of the member) when the member is an object.
  template <class Read>
  kit::errors::Error Within(std::string_view key, Read read) const {
    const nlohmann::json* value = Get(key);
    if (value == nullptr) return {};
    if (!value->is_object()) return Wrong(*value, key);
    return read(Block(*value, Key(key)));
  }

  // A nested object read into out, made when the member is given.
  template <class T, class Read>
  kit::errors::Error Object(std::string_view key, std::optional<T>& out, Read read) const {
    return Within(key, [&](const Block& block) { return read(block, out.emplace()); });
  }

  // An object of entries: read(Block of the entries, entry key, out[entry key])
  // for each entry in order.
  template <class T, class Read>
  kit::errors::Error Map(std::string_view key, std::map<std::string, T>& out, Read read) const {
    return Within(key, [&](const Block& entries) -> kit::errors::Error {
      for (auto it = entries.object_.begin(); it != entries.object_.end(); ++it) {
        if (kit::errors::Error err = read(entries, it.key(), out[it.key()])) return err;
      }
      return {};
    });
  }

  // A value read by a decoder of its own; its error is prefixed with the key
  // path.
  template <class T>
  kit::errors::Error Take(std::string_view key, kit::errors::Result<T> read, T& out) const {
    if (!read) return kit::errors::Errorf("{}: {}", Key(key), read.error().Message());
    out = std::move(*read);
    return {};
  }

 private:
  const nlohmann::json& object_;
  std::string path_;
};

// The first error given, or none.
kit::errors::Error First(std::initializer_list<kit::errors::Error> errors);

}  // namespace zendor::zendor

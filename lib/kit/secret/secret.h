#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace zendor::kit::secret {

// A credential. Every text form (fmt, streams, JSON) is "********"; the clear
// text is reachable only through Value(), for the code that sends it.
class Secret {
 public:
  static constexpr std::string_view kMasked = "********";

  Secret() = default;
  explicit Secret(std::string value) : value_(std::move(value)) {}

  const std::string& Value() const { return value_; }

  friend bool operator==(const Secret&, const Secret&) = default;

 private:
  std::string value_;
};

inline std::ostream& operator<<(std::ostream& out, const Secret&) {
  return out << Secret::kMasked;
}

// JSON form, for any nlohmann::basic_json.
template <class Json>
void to_json(Json& json, const Secret&) {
  json = Secret::kMasked;
}

}  // namespace zendor::kit::secret

// Whatever the format spec (width, fill, type), the output is the mask.
template <>
struct fmt::formatter<zendor::kit::secret::Secret> {
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
  template <class FormatContext>
  auto format(const zendor::kit::secret::Secret&, FormatContext& ctx) const {
    return fmt::format_to(ctx.out(), "{}", zendor::kit::secret::Secret::kMasked);
  }
};

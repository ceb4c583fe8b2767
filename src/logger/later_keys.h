#pragma once

#include <span>
#include <string_view>

namespace zendor::logger::detail {

// The keys that an entry writes after the member at hand: the call's pairs not
// yet written, "t", and "m" when there is a message. A member whose key comes
// again is left out, so the last member of a key wins without re-reading the
// line.
class LaterKeys {
 public:
  LaterKeys(std::span<const std::string_view> pair_keys, bool message)
      : pairs_(pair_keys), message_(message) {}

  bool Replaced(std::string_view key) const {
    if (key == "t" || (message_ && key == "m")) return true;
    for (std::string_view later : pairs_) {
      if (later == key) return true;
    }
    return false;
  }

  // Moves past the next pair, the one about to be written.
  void Next() { pairs_ = pairs_.subspan(1); }

 private:
  std::span<const std::string_view> pairs_;
  bool message_;
};

}  // namespace zendor::logger::detail

/*
 * Decides which share of devices this instance serves, from group settings in the environment and
 * a hash of each device key. A malformed group number fails a precondition and ends the process,
 * so no share is ever guessed.
 */
#include "capability/partition.h"

#include <charconv>
#include <string>

#include "capability/murmur3.h"
#include "lib/kit/env/env.h"
#include "kit/precond/precond.h"

namespace zendor::capability {
namespace {

// The text must be a plain decimal number filling the whole value; unset and empty both read as 0.
std::uint32_t GroupNumber(std::string_view name) {
  const std::string text = kit::env::Get(name).value_or("");
  if (text.empty()) return 0;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Range is checked first: "4294967296" is one past the unsigned 32-bit maximum, while "1x"
  // parses but leaves end short and counts as bad syntax.
  if (ec == std::errc::result_out_of_range) {
    kit::precond::CheckNoErr(
        kit::errors::Errorf("{}: parsing \"{}\": value out of range", name, text));
  } else if (ec != std::errc() || end != text.data() + text.size()) {
    kit::precond::CheckNoErr(
        kit::errors::Errorf("{}: parsing \"{}\": invalid syntax", name, text));
  }
  return value;
}

}  // namespace

std::uint32_t GroupIndex() { return GroupNumber("TARVIX_GROUP_INDEX"); }
std::uint32_t GroupRunningCount() { return GroupNumber("TARVIX_GROUP_RUNNING_COUNT"); }

bool IsPartitionAssigned(std::string_view key) {
  // Without a group id, partitioning is off and every key is kept.
  if (kit::env::Get("TARVIX_GROUP_ID").value_or("").empty()) return true;
  const std::uint32_t count = GroupRunningCount();
  // A count of 0 also turns partitioning off, and keeps the modulo below from dividing by zero.
  if (count == 0) return true;
  // An index at or above the count never matches, so such an instance gets no keys.
  return Murmur3Sum32(key) % count == GroupIndex();
}

}  // namespace zendor::capability

/*
 * Keeps one destination's counters under a single mutex; after GiveUp, Lost neither counts records
 * nor asks for them to be named.
 */
#include "export/ledger.h"

namespace zendor::exporter {

void Ledger::Took(std::size_t records) {
  std::lock_guard lock(mu_);
  took_ += records;
}

void Ledger::Passed(std::size_t records) {
  std::lock_guard lock(mu_);
  passed_ += records;
}

bool Ledger::Lost(std::size_t records) {
  std::lock_guard lock(mu_);
  if (given_up_) return false;
  lost_ += records;
  return true;
}

std::size_t Ledger::GiveUp(std::size_t acknowledged) {
  std::lock_guard lock(mu_);
  if (given_up_) return 0;
  given_up_ = true;
  const std::size_t settled = passed_ + acknowledged + lost_;
  // E.g. took 100, passed 60, acknowledged 10, lost 5: 25 are held and added to lost. The result
  // is clamped at zero.
  const std::size_t held = took_ > settled ? took_ - settled : 0;
  lost_ += held;
  return held;
}

std::size_t Ledger::Counted() const {
  std::lock_guard lock(mu_);
  return lost_;
}

}  // namespace zendor::exporter

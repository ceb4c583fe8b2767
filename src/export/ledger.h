#pragma once

#include <cstddef>
#include <mutex>

namespace zendor::exporter {

// The records one destination took and what became of them, so that a stop
// past its deadline can give up, counted and named, whatever the destination
// holds at that moment, while its tasks still run. Each record lost is
// counted when the line naming it is written: after the give-up, losses are
// neither counted nor named again. Safe across threads.
class Ledger {
 public:
  // Records the destination took.
  void Took(std::size_t records);
  // Records it wrote out (those a write client acknowledged are given to
  // GiveUp instead).
  void Passed(std::size_t records);
  // Records it gave up on: true when the caller is to name them; false once
  // GiveUp has, as they were among what it held.
  bool Lost(std::size_t records);
  // Gives up what was taken and neither passed, acknowledged (of which the
  // write clients tell `acknowledged`) nor lost, and returns it; 0 on later
  // calls.
  std::size_t GiveUp(std::size_t acknowledged);
  // Every record lost or given up so far.
  std::size_t Counted() const;

 private:
  mutable std::mutex mu_;
  std::size_t took_ = 0;
  std::size_t passed_ = 0;
  std::size_t lost_ = 0;
  bool given_up_ = false;
};

}  // namespace zendor::exporter

#pragma once

#include <algorithm>

#include "lib/kit/runtime/clock.h"

namespace zendor::influx {

// How one write destination stands, as its write task sees it. Two things
// that change apart:
//
//   whether an attempt runs (one at a time):
//     idle --AttemptStarted--> attempting --AttemptEnded--> idle
//
//   how the destination answers:
//     answering --Refused--> failing --Refused (down)--> down, paused
//     down --Pause--> down, paused longer (each refused probe pauses again)
//     down, paused --CutPause--> down, paused no longer than its shortest
//     failing, down --Answered--> answering (a pause ends at once)
//
// Refused says the destination is down after kDownAfter refusals in a row,
// or at once when the failure alarms (no answer, a Retry-After), and from
// then on until it answers. A down destination is tried with one batch at a
// time, and not before PausedUntil. Not safe for concurrent use: the write
// task owns it.
class DestinationState {
 public:
  using TimePoint = kit::runtime::Clock::TimePoint;

  // Refusals in a row after which the destination looks down.
  static constexpr unsigned kDownAfter = 8;

  bool Attempting() const { return attempting_; }
  void AttemptStarted() { attempting_ = true; }
  void AttemptEnded() { attempting_ = false; }

  // A post was taken: true when the destination looked down until now.
  bool Answered() {
    const bool was_down = LooksDown();
    failures_ = 0;
    pauses_ = 0;
    paused_until_ = {};
    return was_down;
  }
  // A failed attempt worth a retry; true when the destination now looks down.
  bool Refused(bool alarming) {
    ++failures_;
    return LooksDown() || alarming || failures_ >= kDownAfter;
  }
  // A down destination is left alone until until; CutPause may end it at
  // shortest.
  void Pause(TimePoint until, TimePoint shortest) {
    paused_until_ = until;
    shortest_pause_ = shortest;
    ++pauses_;
  }
  // Ends the pause now, or at its shortest end when that is later.
  void CutPause(TimePoint now) {
    paused_until_ = std::min(paused_until_, std::max(now, shortest_pause_));
  }

  // A failed attempt worth a retry, and none taken since.
  bool Failing() const { return failures_ > 0; }
  bool LooksDown() const { return pauses_ > 0; }
  // The pauses since the destination last answered.
  unsigned Pauses() const { return pauses_; }
  TimePoint PausedUntil() const { return paused_until_; }

 private:
  bool attempting_ = false;
  unsigned failures_ = 0;  // retryable failures in a row
  unsigned pauses_ = 0;
  TimePoint paused_until_{};  // nothing is sent before this
  TimePoint shortest_pause_{};
};

}  // namespace zendor::influx

/*
 * Runs each device's poll schedule as a background task that sends due times on a one-slot
 * channel. NewPollTicker swaps a non-positive interval for the default and derives the device's
 * key and phase offset from a 64-bit FNV-1a hash of its name. It then starts Tick. Tick may first
 * send one early tick after a delay taken from the key, then loops: it finds the next aligned
 * time, sleeps until then, and sends. It returns when the context ends during a sleep or a send.
 */
#include "legacymetadata/metadata/poll_ticker.h"

#include <source_location>

#include "kit/precond/precond.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "logger/process.h"

namespace zendor::legacymetadata::metadata {

namespace errors = kit::errors;
namespace runtime = kit::runtime;

namespace {

// True when d has passed; false when ctx ended first.
runtime::Task<bool> Sleep(runtime::Context ctx, const runtime::Clock& clock, Duration d) {
  // A zero or negative wait counts as already passed, without asking the clock.
  if (d <= Duration::zero()) co_return true;
  auto sleep = clock.Sleep(std::move(ctx), d);
  errors::Error ended = co_await std::move(sleep);
  co_return !ended;
}

runtime::Task<bool> SleepUntil(runtime::Context ctx, const runtime::Clock& clock,
                               TimePoint until) {
  const TimePoint now = clock.Now();
  // A due time at or before now is reached at once.
  if (until <= now) co_return true;
  auto sleep = Sleep(std::move(ctx), clock, until - now);
  co_return co_await std::move(sleep);
}

struct Schedule {
  std::string device;
  std::uint64_t key;
  Duration interval;
  Duration offset;
  bool poll_early;
};

runtime::Task<void> Tick(runtime::Context ctx, const runtime::Clock& clock, Schedule schedule,
                         runtime::Channel<TimePoint> c) {
  const logger::Logger log = logger::Context({"device", schedule.device, "role", "legacy-poller-ticker"});
  log.Info("legacy poll ticker starting");
  // The destructor logs the stop on every exit path, including each co_return below.
  struct StopLine {
    const logger::Logger& log;
    ~StopLine() { log.Info("legacy poll ticker stopped"); }
  } stop_line{log};

  if (schedule.poll_early) {
    // Taken from the name's hash, so a device gets the same early delay on every start.
    const Duration delay = EarlyPollDelay(schedule.key, kMinEarlyPoll, kMaxEarlyPoll);
    const TimePoint due = clock.Now() + delay;
    log.Info("early poll scheduled", "in", delay);
    auto wait = SleepUntil(ctx, clock, due);
    const bool due_now = co_await std::move(wait);
    if (!due_now) co_return;
    auto send = c.Send(ctx, due);
    errors::Error ended = co_await std::move(send);
    if (ended) co_return;
  }
  while (true) {
    // Recomputed from the clock each round. Slots that pass while a send waits are not queued; the
    // next due time is the first one after now.
    const TimePoint due = FindNextAlignedTime(clock, schedule.interval, schedule.offset);
    auto wait = SleepUntil(ctx, clock, due);
    const bool due_now = co_await std::move(wait);
    if (!due_now) co_return;
    // A long poll delays the next tick rather than losing it.
    auto send = c.Send(ctx, due);
    errors::Error ended = co_await std::move(send);
    if (ended) co_return;
  }
}

}  // namespace

std::uint64_t Hash(std::string_view name) {
  // Starts from the FNV offset basis and multiplies by the FNV prime. Unsigned arithmetic wraps
  // modulo 2^64, and an empty name returns the basis.
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char byte : name) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return hash;
}

Duration OffsetForName(std::string_view name, Duration interval) {
  if (interval <= Duration::zero()) return Duration::zero();
  // The offset always falls in [0, interval): for a 3-hour interval it is the hash modulo
  // 10800000000000 ns.
  return Duration(static_cast<Duration::rep>(Hash(name) %
                                             static_cast<std::uint64_t>(interval.count())));
}

TimePoint FindNextAlignedTime(const runtime::Clock& clock, Duration interval, Duration offset) {
  const TimePoint now = clock.Now();
  if (interval <= Duration::zero()) return now;
  const std::int64_t n = std::chrono::duration_cast<Duration>(now.time_since_epoch()).count();
  // base is the start of the current slot counted from the epoch. With an interval of 10, offset 3
  // and n 25, base is 20 and the due time is 23.
  const std::int64_t base = n - n % interval.count();
  std::int64_t due = base + offset.count();
  // When now is at or past this slot's due time, the same offset in the next slot is used: n 25
  // with due 23 gives 33. The result is therefore strictly after now.
  if (n >= due) due = base + interval.count() + offset.count();
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(Duration(due)));
}

Duration EarlyPollDelay(std::uint64_t key, Duration min, Duration max) {
  if (max < min) {
    kit::precond::Fail(errors::New("max delay is less than min delay for PollTicker"),
                       "max delay is less than min delay for PollTicker",
                       std::source_location::current());
  }
  if (min == max) return min;
  // The +1 makes max reachable: for 1 s and 300 s the delay falls anywhere from 1 s to 300 s
  // inclusive.
  const auto span = static_cast<std::uint64_t>((max - min).count()) + 1;
  return min + Duration(static_cast<Duration::rep>(key % span));
}

PollTicker NewPollTicker(runtime::Context ctx, const runtime::Clock& clock,
                         Duration normal_duration, bool poll_early, std::string device_name) {
  PollTicker ticker;
  // Without this, a zero interval would tick as fast as polls finish.
  if (normal_duration <= Duration::zero()) {
    // Zero would tick as fast as polls finish.
    logger::Warn("legacy poll interval is not positive, using the default", "device", device_name,
                 "interval", normal_duration, "default", kDefaultPollInterval);
    normal_duration = kDefaultPollInterval;
  }
  Schedule schedule{.device = device_name,
                    .key = Hash(device_name),
                    .interval = normal_duration,
                    .offset = OffsetForName(device_name, normal_duration),
                    .poll_early = poll_early};
  runtime::StartLabeledTask(
      ctx,
      {{"role", "legacy-poller-ticker"},
       {"device", device_name},
       {"origin", "legacymetadata.NewPollTicker"}},
      [&clock, schedule = std::move(schedule), c = ticker.c_](runtime::Context ctx) {
        return Tick(std::move(ctx), clock, schedule, c);
      });
  return ticker;
}

}  // namespace zendor::legacymetadata::metadata

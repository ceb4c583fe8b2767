#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>
#include <utility>

#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"

namespace zendor::exporter {

// Who ends an exporter's input at a stop.
enum class InputCloser {
  // The exporter itself, when its context ends: its senders are the
  // reporters, whose sends end with the stop.
  kSelf,
  // What feeds it (a Multi, a destination's sharding loop), once it has
  // handed on its last batch; the exporter waits for that within its drain.
  kFeeder,
};

// How long an exporter keeps writing what was queued when its context
// ended, the write client's own final flush included.
inline constexpr std::chrono::seconds kDrainTimeout{10};

// A context for handing over queued records at a stop: it outlives ctx and
// ends timeout after ctx ends, or when the returned function is called.
std::pair<kit::runtime::Context, kit::runtime::CancelFunc> DrainContext(
    kit::runtime::Context ctx, const kit::runtime::Clock& clock, std::chrono::nanoseconds timeout);

// The warning that records handed to worker `instance` of the `exporter`
// destination writing to `destination` (an endpoint without credentials)
// were given up at a stop.
void LogAbandoned(std::string_view destination, std::string_view exporter, int instance,
                  std::size_t records);

// The warning that a destination's full store pushed out its oldest
// records, summed since the time `since` (an RFC 3339 text).
void LogPushedOut(std::string_view destination, std::size_t records, std::string_view since);

// The warning that records still in a destination's store at the drain's
// end were given up.
void LogLeftInStore(std::string_view destination, std::size_t records);

// The warning that records a destination still held when the stop passed
// its deadline were given up.
void LogHeldAtDeadline(std::string_view destination, std::size_t records);

}  // namespace zendor::exporter

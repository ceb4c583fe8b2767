#include "lib/kit/netlookup/shared_lookup.h"

#include <netdb.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "lib/kit/runtime/blocking.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/wakeup.h"

namespace zendor::kit::netlookup {

namespace {

using Answer = errors::Result<std::vector<Address>>;

struct Caller : runtime::Waiter {
  std::optional<Answer> answer;
};

// The callers of one lookup under way.
struct Flight {
  runtime::WaitQueue callers;
  int waiting = 0;  // callers that have not given up
};

struct Flights {
  std::mutex mu;
  std::map<std::pair<std::string, int>, std::shared_ptr<Flight>> under_way;
};

// Never destroyed: a lookup may still run on a pool thread as the process exits.
// One table for the process: every caller is handed the same pool.
Flights& AllFlights() {
  static auto* const flights = new Flights();
  return *flights;
}

// Under flights.mu: hands answer to every caller still waiting.
void Land(Flight& flight, const Answer& answer) {
  while (auto caller = flight.callers.ClaimFirst(runtime::WakeReason::kFired)) {
    static_cast<Caller&>(*caller).answer = answer;
    caller->wake.Resume();
  }
}

}  // namespace

runtime::Task<Answer> SharedLookup(runtime::BlockingPool& pool, runtime::Context ctx,
                                   std::string host, int family) {
  if (auto numeric = LookupHost(host, {}, family, AI_NUMERICHOST)) co_return numeric;
  if (auto err = ctx.Err()) co_return tl::unexpected(errors::Wrapf(err, "lookup {}", host));
  Flights& flights = AllFlights();
  auto caller = std::make_shared<Caller>();
  std::shared_ptr<Flight> flight;
  {
    std::lock_guard lock(flights.mu);
    auto key = std::make_pair(host, family);
    auto& slot = flights.under_way[key];
    if (!slot) {
      slot = std::make_shared<Flight>();
      const bool queued = pool.Submit([key, flight = slot] {
        Flights& flights = AllFlights();
        {
          // Every caller gave up while it waited for a thread: the thread
          // stays free for names still wanted.
          std::lock_guard lock(flights.mu);
          if (flight->waiting == 0) {
            flights.under_way.erase(key);
            return;
          }
        }
        Answer answer = LookupHost(key.first, {}, key.second, AI_ADDRCONFIG);
        std::lock_guard lock(flights.mu);
        flights.under_way.erase(key);
        Land(*flight, answer);
      });
      if (!queued) {
        flights.under_way.erase(key);
        co_return tl::unexpected(errors::Wrapf(runtime::ErrBlockingQueueFull, "lookup {}", host));
      }
    }
    flight = slot;
    flight->callers.Push(caller);
    ++flight->waiting;
  }
  auto parked = runtime::Park(caller, ctx);
  const runtime::WakeReason reason = co_await std::move(parked);
  if (reason == runtime::WakeReason::kFired) co_return std::move(*caller->answer);
  {
    std::lock_guard lock(flights.mu);
    flight->callers.Remove(*caller);
    --flight->waiting;
  }
  if (reason == runtime::WakeReason::kAborted) runtime::ThrowAborted();
  co_return tl::unexpected(errors::Wrapf(ctx.Err(), "lookup {}", host));
}

}  // namespace zendor::kit::netlookup

#pragma once

#include <boost/asio/awaitable.hpp>

namespace zendor::kit::runtime {

// A coroutine of the runtime. Start one with StartLabeledTask; await one with co_await.
//
// g++ 12.2 destroys temporaries made inside a co_await expression twice (a
// lambda or std::function argument, a shared_ptr copy) and miscompiles co_await
// inside a condition (if, while, switch, test assertion macros). Make the task
// in a statement of its own and await it in the next:
//   auto call = RunBlocking(ctx, [conn] { return conn->Fetch(); });
//   auto reply = co_await std::move(call);
template <class T = void>
using Task = boost::asio::awaitable<T>;

}  // namespace zendor::kit::runtime

#pragma once

// Task<T> (task_fwd.h) made complete, for code that defines, calls or awaits a
// coroutine of the runtime. Start one with StartLabeledTask; await one with
// co_await.
//
// g++ 12.2 destroys temporaries made inside a co_await expression twice (a
// lambda or std::function argument, a shared_ptr copy) and miscompiles co_await
// inside a condition (if, while, switch, test assertion macros). Make the task
// in a statement of its own and await it in the next:
//   auto call = RunBlocking(pool, ctx, [conn] { return conn->Fetch(); });
//   auto reply = co_await std::move(call);

#include <boost/asio/awaitable.hpp>

#include "lib/kit/runtime/task_fwd.h"

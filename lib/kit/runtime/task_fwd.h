#pragma once

// Names Task without Asio, for headers that only declare coroutines. Code
// that defines, calls or awaits a task includes kit/runtime/task.h.
namespace boost::asio {
class any_io_executor;
template <typename T, typename Executor>
class awaitable;
}  // namespace boost::asio

namespace zendor::kit::runtime {

// A coroutine of the runtime (see task.h).
template <class T = void>
using Task = boost::asio::awaitable<T, boost::asio::any_io_executor>;

}  // namespace zendor::kit::runtime

#pragma once

#include <memory>

#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include "lib/kit/runtime/context.h"

namespace zendor::kit::runtime {

// Cancels the pending operations of io (an Asio socket or acceptor) once ctx
// ends: they complete with operation_aborted, and one that has completed
// already keeps its result, so an accepted socket or a made connection is
// never dropped. The cancel runs on io's executor, which must be the strand of
// the task that uses io: start each operation in the same step as checking
// ctx.Err(), and a later cancel finds it pending. Keep the registration while
// operations may run.
template <class IoObject>
[[nodiscard]] DoneRegistration CancelOnDone(const Context& ctx,
                                            const std::shared_ptr<IoObject>& io) {
  return ctx.OnDone([weak = std::weak_ptr<IoObject>(io), executor = io->get_executor()] {
    boost::asio::post(executor, [weak] {
      if (auto live = weak.lock()) {
        boost::system::error_code ignored;
        live->cancel(ignored);
      }
    });
  });
}

}  // namespace zendor::kit::runtime

#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/strand.hpp>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "lib/kit/runtime/wait_group.h"
#include "socket/exchange.h"
#include "socket/http_io.h"

// Heavy: included by the sources of the HTTP servers only.
namespace zendor::socket {

using Acceptor = boost::asio::basic_socket_acceptor<Protocol>;
using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

struct Session;

// A listening socket and the HTTP/1.1 connections it accepted, each on a
// strand of its own with one request at a time, answered by its handler. At
// most kMaxSessions connections are served at once; a further one is answered
// 503 and closed. A connection whose next request is not read in full within
// kReadTimeout, idle ones included, is closed; so is one whose answer is not
// written within kWriteTimeout or whose write fails. A request whose framing is
// malformed is answered 400 (431 for a header or a trailer too large) and its
// connection closed. What the handler throws is answered 500 with its text;
// whatever a connection's parse or write throws ends that connection alone.
// Both are logged. Running out of descriptors delays accepting, never ends it,
// and so does coming near it: connections past the descriptors kept for the
// program's own work (kit::runtime::DescriptorReserve) wait in the backlog until some are
// freed, so that a flood of clients cannot take the last ones.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // acceptor listens already and runs on strand; a unix socket's path is
  // removed when the acceptor closes. name ("local API") names the server in
  // the log. clock times the read deadline and the retries of an accept that
  // ran out of descriptors.
  Listener(Strand strand, Acceptor acceptor, std::string name, Handler handler,
           std::string unix_path, const kit::runtime::Clock& clock);

  const Strand& strand() const { return strand_; }

  // Accepts until Shutdown, then gives ErrServerClosed; run it on strand().
  kit::runtime::Task<kit::errors::Error> Serve();

  static constexpr std::size_t kMaxSessions = 256;
  static constexpr std::chrono::seconds kReadTimeout{30};
  static constexpr std::chrono::seconds kWriteTimeout{30};
  // How long Shutdown lets an answer go on being written.
  static constexpr std::chrono::seconds kStopGrace{5};

  // Stops accepting, closes the connections that are idle or still reading
  // a request, ends the context of every request being answered and waits
  // until those have answered; a connection whose answer is not written
  // within kStopGrace is closed.
  kit::runtime::Task<void> Shutdown();

 private:
  enum class Admission { kAdmitted, kFull, kStopping };

  bool Stopping();
  void CloseAcceptor();
  Admission Track(const std::shared_ptr<Session>& session);
  void Untrack(const std::shared_ptr<Session>& session);
  // Serves the session; whatever escapes it closes only its connection.
  kit::runtime::Task<void> RunSession(std::shared_ptr<Session> session);
  kit::runtime::Task<void> ServeRequests(std::shared_ptr<Session> session);
  // Reads one request whose header is in parser in full (within the read
  // time-out the caller set), or gives the answer that refuses it.
  kit::runtime::Task<std::optional<Response>> ReadRequest(std::shared_ptr<Session> session,
                                                          RequestReader& reader,
                                                          RequestParser& parser);
  // Answers a request read in full; gives whether the connection may take
  // another: not when the answer could not be written.
  kit::runtime::Task<bool> Answer(std::shared_ptr<Session> session, RequestParser& parser);

  Strand strand_;
  Acceptor acceptor_;
  const std::string name_;
  const Handler handler_;
  const std::string unix_path_;
  const kit::runtime::Clock& clock_;
  // Every request's context ends with it: the stop ends them all.
  const std::pair<kit::runtime::Context, kit::runtime::CancelFunc> stop_;
  kit::runtime::WaitGroup active_;  // the accept loop and every session
  std::mutex mu_;
  bool stopping_ = false;
  std::set<std::shared_ptr<Session>> sessions_;
};

// A new strand of the process runtime.
Strand NewStrand();

}  // namespace zendor::socket

#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/task_fwd.h"
#include "lib/kit/runtime/wait_group.h"
#include "socket/routes.h"

// Heavy: included by the server's own source only.
namespace zendor::socket {

using Protocol = boost::asio::generic::stream_protocol;
using Acceptor = boost::asio::basic_socket_acceptor<Protocol>;
using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

struct Session;

// A listening socket and the HTTP/1.1 connections it accepted, each on a
// strand of its own with one request at a time.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // acceptor listens already and runs on strand; a unix socket's path is
  // removed when the acceptor closes. clock times the retries of an accept
  // that ran out of descriptors.
  Listener(Strand strand, Acceptor acceptor, Routes routes, std::string unix_path,
           const kit::runtime::Clock& clock);

  const Strand& strand() const { return strand_; }

  // Accepts until Shutdown, then gives ErrServerClosed; run it on strand().
  kit::runtime::Task<kit::errors::Error> Serve();

  // Stops accepting, closes idle connections and waits until the others
  // have answered their request in flight.
  kit::runtime::Task<void> Shutdown();

 private:
  bool Stopping();
  void CloseAcceptor();
  bool Track(const std::shared_ptr<Session>& session);
  void Untrack(const std::shared_ptr<Session>& session);
  kit::runtime::Task<void> RunSession(std::shared_ptr<Session> session);
  // Reads the rest of one request whose header is in parser and answers it;
  // keep_alive tells whether the connection may take another.
  kit::runtime::Task<void> Handle(
      std::shared_ptr<Session> session, boost::beast::flat_buffer& buffer,
      boost::beast::http::request_parser<boost::beast::http::string_body>& parser,
      bool& keep_alive);

  Strand strand_;
  Acceptor acceptor_;
  const Routes routes_;
  const std::string unix_path_;
  const kit::runtime::Clock& clock_;
  kit::runtime::WaitGroup active_;  // the accept loop and every session
  std::mutex mu_;
  bool stopping_ = false;
  std::set<std::shared_ptr<Session>> sessions_;
};

// A new strand of the process runtime.
Strand NewStrand();

}  // namespace zendor::socket

#pragma once

#include <map>
#include <memory>
#include <string>

#include "lib/kit/secret/secret.h"
#include "sentry/client/transport.h"

namespace zendor::sentry::client {

struct ClientOptions {
  // The project key; empty switches reporting off.
  kit::secret::Secret Dsn;
  // Notes on what the client does with each event, on standard error.
  bool Debug = false;
  // Events carry the stack of the place that reported the error.
  bool AttachStacktrace = false;
  // The share of events sent, from 0 to 1; 0 sends every event.
  double SampleRate = 0;
  std::string ServerName;
  std::string Release;
  std::string Environment;
  // Tags of every event; a scope's tags replace equal names.
  std::map<std::string, std::string> Tags;
  // Where events go (NewHTTPTransport: HTTPS through libcurl); Client::New
  // refuses options without one.
  std::shared_ptr<client::Transport> Transport;
};

}  // namespace zendor::sentry::client

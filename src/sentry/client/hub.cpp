#include "sentry/client/hub.h"

#include <memory>
#include <mutex>

#include "sentry/client/client.h"

namespace zendor::sentry::client {
namespace {

struct Hub {
  std::mutex mutex;
  std::shared_ptr<Client> client;
  Scope scope;
};

// Never destroyed: captures may come from threads that outlive static
// destruction.
Hub& Process() {
  static Hub* hub = new Hub;
  return *hub;
}

}  // namespace

kit::errors::Error Init(ClientOptions options) {
  auto client = Client::New(std::move(options));
  if (!client) return client.error();
  Hub& hub = Process();
  // Released after the lock: its transport may wait for a send to end.
  std::shared_ptr<Client> previous;
  std::lock_guard lock(hub.mutex);
  previous = std::exchange(hub.client, std::move(*client));
  return {};
}

void ConfigureScope(const std::function<void(Scope&)>& change) {
  Hub& hub = Process();
  std::lock_guard lock(hub.mutex);
  change(hub.scope);
}

void CaptureException(const kit::errors::Error& err, const Scope& local) {
  Hub& hub = Process();
  std::shared_ptr<Client> client;
  Scope scope;
  {
    std::lock_guard lock(hub.mutex);
    client = hub.client;
    scope = hub.scope.Merged(local);
  }
  if (client) client->CaptureException(err, scope);
}

bool Flush(std::chrono::nanoseconds timeout) {
  std::shared_ptr<Client> client;
  {
    std::lock_guard lock(Process().mutex);
    client = Process().client;
  }
  return !client || client->Flush(timeout);
}

std::size_t Close(std::chrono::nanoseconds timeout) {
  std::shared_ptr<Client> client;
  {
    std::lock_guard lock(Process().mutex);
    client = Process().client;
  }
  return client ? client->Close(timeout) : 0;
}

}  // namespace zendor::sentry::client

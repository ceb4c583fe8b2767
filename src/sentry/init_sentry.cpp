/*
 * Fills the process client's options from the capability environment and builds an HTTPS transport
 * that trusts the shared CA pool when one is found. It configures the process scope with the user
 * and the "app" and "device" contexts, running the caller's scope setter last. Only then does it
 * apply the option setters and hand the options to the client. Because the scope is configured
 * before Init, it is in place even when Init rejects the DSN.
 */
#include "sentry/init_sentry.h"

#include <chrono>
#include <string>

#include "capability/certificate_pool.h"
#include "capability/environment.h"
#include "lib/kit/gotext/time.h"
#include "sentry/client/http_transport.h"
#include "sentry/client/hub.h"
#include "system/operating_system.h"

namespace zendor::sentry {
namespace {

// When the library came up; the "app" context reports it.
const auto library_start = std::chrono::system_clock::now();

}  // namespace

kit::errors::Error InitSentry(kit::runtime::BlockingPool& calls,
                              const std::vector<SentryOptionSetter>& setters,
                              const SentryScopeSetter& scope_setter) {
  // When the lookup fails, the host name is empty. It serves both as the server name and as the
  // device context's "name".
  const std::string hostname = system::GetHostname().value_or("");

  sentry::client::ClientOptions options;
  if (capability::SentryEnabled()) {
    // Leaving the DSN empty when reporting is disabled switches reporting off, whatever SENTRY_DSN
    // holds.
    options.Dsn = capability::SentryDsn();
  }
  options.Debug = capability::SentryDebug();
  options.AttachStacktrace = capability::SentryAttachStackTrace();
  options.SampleRate = capability::SentryEventSampleRate();
  options.ServerName = hostname;
  options.Release = capability::Version();
  options.Environment = capability::Region();
  // These tags are set unconditionally, so empty identity values go out as empty tags.
  options.Tags = {{"agent_id", capability::AgentID()},
                  {"company_id", capability::CompanyID()},
                  {"capability", capability::Name()},
                  {"capability_version", capability::Version()}};
  auto pem = capability::SetupCertificatePoolFromSharedConfig();
  // Without a shared pool the PEM text is empty; the tests show that the transport then trusts
  // only the system roots.
  options.Transport = sentry::client::NewHTTPTransport(
      calls, options.Debug, pem ? std::move(pem->Pem) : std::string());

  // The start time is the moment library_start was initialised at program start-up, not the time
  // of this call.
  const std::string start_time = kit::gotext::TimeString(kit::gotext::InUTC(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(library_start)));
  sentry::client::ConfigureScope([&](sentry::client::Scope& scope) {
    scope.SetUser({.Id = capability::AgentID(), .Email = capability::ApiEmail()});
    scope.SetContext("app", {{"type", "app"},
                             {"app_version", capability::Version()},
                             {"app_arch", "amd64"},
                             {"app_start_time", start_time}});
    scope.SetContext("device", {{"type", "device"}, {"name", hostname}, {"arch", "amd64"}});
    // Running the caller's setter last lets its SetContext replace a library context of the same
    // name wholesale.
    if (scope_setter) scope_setter(scope);
  });

  // The setters run after every field has been filled, so each one sees and may override any of
  // them, the Transport and the Dsn included.
  for (const auto& setter : setters) setter(options);
  return sentry::client::Init(std::move(options));
}

}  // namespace zendor::sentry

/*
 * Sets up this collector's error reporting on top of InitSentry. It builds its own tags from
 * Config, reads the OS and device details and takes the start time from the given clock. It then
 * calls InitSentry with an option setter that replaces the library's tags and a scope setter that
 * replaces the user and the "os", "app" and "device" contexts. Finally it registers
 * ReportLoggedError so that logger captures become reports. Close passes the timeout to the client
 * and turns the dropped count into one warning.
 */
#include "sentry/init.h"

#include <map>

#include "capability/environment.h"
#include "lib/kit/gotext/time.h"
#include "logger/error_reporter.h"
#include "logger/process.h"
#include "sentry/client/hub.h"
#include "sentry/init_sentry.h"
#include "system/operating_system.h"
#include "version/version.h"

namespace zendor::sentry {
namespace {

// Empty values are skipped. For example, CompanyID "" leaves out company_id altogether, whereas
// InitSentry's identity tags keep empty ones.
std::map<std::string, std::string> Tags(const Config& config) {
  std::map<std::string, std::string> tags;
  auto add = [&](const char* key, const std::string& value) {
    if (!value.empty()) tags[key] = value;
  };
  add("agent_id", config.AgentID);
  add("company_id", config.CompanyID);
  add("capability", capability::Name());
  add("capability_version", config.CapabilityVersion);
  add("bundle_id", config.BundleVersion);
  return tags;
}

client::Scope::Context OSContext() {
  client::Scope::Context context = {{"type", "os"}};
  auto os = system::GetOperatingSystem();
  // When the OS cannot be read, the error is logged and the context still goes out, carrying only
  // its type.
  if (!os) {
    logger::Error("system os", os.error());
    return context;
  }
  if (!os->Name.empty()) context["name"] = os->Name;
  if (!os->Version.empty()) context["version"] = os->Version;
  // The OS Release is reported under "build". Each field is set only when it is non-empty.
  if (!os->Release.empty()) context["build"] = os->Release;
  return context;
}

client::Scope::Context DeviceContext() {
  // The architecture is fixed. The hostname is added only when the lookup succeeds and gives a
  // non-empty name.
  client::Scope::Context context = {{"type", "device"}, {"arch", "amd64"}};
  auto hostname = system::GetHostname();
  if (!hostname) {
    logger::Error("system hostname", hostname.error());
  } else if (!hostname->empty()) {
    context["hostname"] = *hostname;
  }
  return context;
}

// Each CaptureError's pairs become tags of its one report.
void ReportLoggedError(const kit::errors::Error& err, const logger::Tags& tags) {
  client::Scope local;
  for (const auto& [key, value] : tags) local.SetTag(key, value);
  client::CaptureException(err, local);
}

}  // namespace

kit::errors::Error Init(const Config& config, kit::runtime::BlockingPool& calls,
                        const kit::runtime::Clock& clock) {
  const auto tags = Tags(config);
  const client::Scope::Context os = OSContext();
  // The clock's reading is formatted in UTC. It replaces the library's start time because
  // SetContext replaces the whole "app" context.
  const std::string started = kit::gotext::TimeString(kit::gotext::InUTC(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(clock.Now())));
  const client::Scope::Context device = DeviceContext();
  // Assigning options.Tags drops all of the library's identity tags, including an empty
  // company_id, in favour of Tags(config).
  auto err = InitSentry(
      calls, {[&](client::ClientOptions& options) { options.Tags = tags; }},
      [&](client::Scope& scope) {
        // The user Id comes from the config rather than from the environment.
        scope.SetUser({.Id = config.AgentID, .Email = capability::ApiEmail()});
        scope.SetContext("os", os);
        scope.SetContext("app", {{"type", "app"},
                                 {"app_version", std::string(version::BuildVersion)},
                                 {"app_build", std::string(version::BuildCommit)},
                                 {"app_arch", "amd64"},
                                 {"app_start_time", started}});
        scope.SetContext("device", device);
      });
  // The reporter is registered whatever InitSentry returned, so logged errors go to whichever
  // client the hub holds.
  logger::SetErrorReporter(ReportLoggedError);
  return err;
}

void Close(std::chrono::nanoseconds timeout) {
  const std::size_t dropped = client::Close(timeout);
  // Nothing is logged when every queued report went out.
  if (dropped > 0) logger::Warn("error reports dropped at the stop", "dropped", dropped);
}

}  // namespace zendor::sentry

/*
 * Builds the error-reporting client's options and process scope from environment variables, then
 * starts the client. Small parsers turn variable texts into on/off switches and a sample rate;
 * each falls back to a fixed value when the text is absent or malformed. InitSentry fills the
 * options, configures the scope, lets the caller's setters override the options and hands them to
 * the client.
 */
#include "capability/init_sentry.h"

#include <charconv>
#include <chrono>
#include <optional>
#include <string>

#include "capability/environment.h"
#include "kit/env/env.h"
#include "kit/gotext/time.h"
#include "sentry/client/hub.h"
#include "system/operating_system.h"

namespace zendor::capability {
namespace {

// When the library came up; the "app" context reports it.
const auto library_start = std::chrono::system_clock::now();

// Only these exact spellings count, so "yes", "on" or " true" give nullopt and each caller picks
// its own fallback.
std::optional<bool> ParseBool(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

// Unset or empty gives on; otherwise only a true text does.
bool DefaultOn(std::string_view name) {
  // A set text that is not a true spelling, such as "off", parses to nullopt and so turns the
  // switch off.
  auto value = kit::env::Get(name);
  if (!value || value->empty()) return true;
  return ParseBool(*value).value_or(false);
}

bool DefaultOff(std::string_view name) {
  // Unset reads as an empty text, which parses to nothing, so anything but a true spelling leaves
  // it off.
  return ParseBool(kit::env::Get(name).value_or("")).value_or(false);
}

// 0 when unset or unparsable.
double Fraction(std::string_view name) {
  const std::string text = kit::env::Get(name).value_or("");
  double value = 0;
  // The whole text must be consumed: "0.25" gives 0.25, while "1x" stops early and "most" fails
  // outright, both giving 0.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

}  // namespace

kit::errors::Error InitSentry(const std::vector<SentryOptionSetter>& setters) {
  const std::string hostname = system::GetHostname().value_or("");

  sentry::client::ClientOptions options;
  // With reporting off the DSN keeps its default, which the tests read back as empty, and then no
  // events are sent.
  if (DefaultOn("SENTRY_ENABLED")) {
    options.Dsn = kit::secret::Secret(kit::env::Get("SENTRY_DSN").value_or(""));
  }
  options.Debug = DefaultOff("SENTRY_DEBUG");
  options.SampleRate = Fraction("SENTRY_EVENT_SAMPLE_RATE");
  options.ServerName = hostname;
  options.Release = Version();
  options.Environment = Region();
  options.Tags = {{"agent_id", AgentID()},
                  {"company_id", CompanyID()},
                  {"capability", Name()},
                  {"capability_version", Version()}};

  const std::string start_time = kit::gotext::TimeString(kit::gotext::InUTC(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(library_start)));
  // The scope is filled before the setters run, so setters can change only the options, not the
  // user or contexts.
  sentry::client::ConfigureScope([&](sentry::client::Scope& scope) {
    scope.SetUser({.Id = AgentID(), .Email = ApiEmail()});
    scope.SetContext("app", {{"type", "app"},
                             {"app_version", Version()},
                             {"app_arch", "amd64"},
                             {"app_start_time", start_time}});
    scope.SetContext("device", {{"type", "device"}, {"name", hostname}, {"arch", "amd64"}});
  });

  // The setters run after every field is filled, so they override the environment; where two
  // setters touch a field, the later one wins.
  for (const auto& setter : setters) setter(options);
  return sentry::client::Init(std::move(options));
}

}  // namespace zendor::capability

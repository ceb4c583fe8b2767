/*
 * Named readers for the host agent's settings, each reading its variable on every call. Text
 * values come back as they are, with unset read as empty. The two secrets are wrapped in
 * kit::secret::Secret. Booleans and sample rates go through the env_parse styles.
 */
#include "capability/environment.h"

#include "capability/env_parse.h"
#include "lib/kit/env/env.h"

namespace zendor::capability {
namespace {

// Callers cannot tell an unset variable from an empty one.
std::string Text(std::string_view name) { return kit::env::Get(name).value_or(""); }

}  // namespace

std::string AgentID() { return Text("TARVIX_AGENT_ID"); }
std::string AgentVersion() { return Text("TARVIX_AGENT_VERSION"); }
std::string CompanyID() { return Text("TARVIX_COMPANY_ID"); }
std::string Name() { return Text("TARVIX_CAPABILITY_NAME"); }
std::string Version() { return Text("TARVIX_CAPABILITY_VERSION"); }
std::string Region() { return Text("TARVIX_REGION"); }
std::string ApiEmail() { return Text("TARVIX_API_EMAIL"); }
kit::secret::Secret ApiToken() { return kit::secret::Secret(Text("TARVIX_API_TOKEN")); }
std::string DataPath() { return Text("TARVIX_DATA_PATH"); }
std::string ConfigBundlePath() { return Text("TARVIX_CONFIG_BUNDLE_PATH"); }
std::string GroupID() { return Text("TARVIX_GROUP_ID"); }
// Derived from GroupID rather than a variable of its own, so an empty ID turns grouping off.
bool GroupEnabled() { return !GroupID().empty(); }

bool StdLogEnabled() { return GetBoolDefaultOff("TARVIX_STD_LOG_ENABLED"); }
bool ReliableDnsEnabled() { return GetBoolDefaultOn("TARVIX_RELIABLE_DNS_ENABLED"); }

bool SentryEnabled() { return GetBoolDefaultOn("SENTRY_ENABLED"); }
kit::secret::Secret SentryDsn() { return kit::secret::Secret(Text("SENTRY_DSN")); }
bool SentryDebug() { return GetBoolDefaultOff("SENTRY_DEBUG"); }
bool SentryAttachStackTrace() { return GetBoolDefaultOn("SENTRY_ATTACH_STACK_TRACE"); }
bool SentryTraceEnabled() { return GetBoolDefaultOff("SENTRY_TRACE_ENABLED"); }
// A missing or unparsable rate reads as 0, not as a default.
double SentryEventSampleRate() { return GetFractionFromEnv("SENTRY_EVENT_SAMPLE_RATE"); }
double SentryTraceSampleRate() { return GetFractionFromEnv("SENTRY_TRACE_SAMPLE_RATE"); }

}  // namespace zendor::capability

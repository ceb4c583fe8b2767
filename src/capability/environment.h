#pragma once

#include <string>

#include "lib/kit/secret/secret.h"

// The host agent's variables, read at each call so that a change at run time
// is seen; an unset text variable reads as empty. Boolean styles: default-on
// is on when unset or empty and off for any text but a true one; default-off
// is on only for a true text (see env_parse.h).
namespace zendor::capability {

std::string AgentID();           // TARVIX_AGENT_ID
std::string AgentVersion();      // TARVIX_AGENT_VERSION
std::string CompanyID();         // TARVIX_COMPANY_ID
std::string Name();              // TARVIX_CAPABILITY_NAME
std::string Version();           // TARVIX_CAPABILITY_VERSION
std::string Region();            // TARVIX_REGION
std::string ApiEmail();          // TARVIX_API_EMAIL
kit::secret::Secret ApiToken();  // TARVIX_API_TOKEN
std::string DataPath();          // TARVIX_DATA_PATH
std::string ConfigBundlePath();  // TARVIX_CONFIG_BUNDLE_PATH
std::string GroupID();           // TARVIX_GROUP_ID
bool GroupEnabled();             // TARVIX_GROUP_ID non-empty

bool StdLogEnabled();       // TARVIX_STD_LOG_ENABLED, default-off
bool ReliableDnsEnabled();  // TARVIX_RELIABLE_DNS_ENABLED, default-on

bool SentryEnabled();                   // SENTRY_ENABLED, default-on
kit::secret::Secret SentryDsn();        // SENTRY_DSN
bool SentryDebug();                     // SENTRY_DEBUG, default-off
bool SentryAttachStackTrace();          // SENTRY_ATTACH_STACK_TRACE, default-on
bool SentryTraceEnabled();              // SENTRY_TRACE_ENABLED, default-off
double SentryEventSampleRate();         // SENTRY_EVENT_SAMPLE_RATE, 0 when bad
double SentryTraceSampleRate();         // SENTRY_TRACE_SAMPLE_RATE, 0 when bad

}  // namespace zendor::capability

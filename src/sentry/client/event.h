#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/kit/errors/error.h"
#include "sentry/client/options.h"
#include "sentry/client/scope.h"

namespace zendor::sentry::client {

// 32 random lowercase hex digits.
std::string NewEventId();

// The error event for err: its text and the stack (return addresses,
// innermost first; none when empty), the options' server name, release,
// environment and tags, then the scope's tags, user, contexts and fingerprint.
nlohmann::ordered_json NewEvent(const kit::errors::Error& err,
                                const std::vector<std::uintptr_t>& stack,
                                const ClientOptions& options, const Scope& scope,
                                std::string_view event_id,
                                std::chrono::system_clock::time_point now);

// The envelope of one event: its header, the item header and the event, one
// JSON document per line. Invalid UTF-8 in the event becomes U+FFFD.
std::string EncodeEnvelope(const nlohmann::ordered_json& event,
                           std::chrono::system_clock::time_point now);

}  // namespace zendor::sentry::client

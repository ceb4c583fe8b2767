#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "lib/snmp/client.h"
#include "lib/snmp/message.h"

namespace snmplib {

// What a message received for a request turned out to be.
struct Answer {
  enum class Kind {
    Discard,  // not ours, undecodable or failed a security check: wait for another
    Pdu,      // a response (or an authenticated report) to hand on
    Retry,    // a report that updated engine id or time: send again
    // A report that showed the learnt engine stale (another engine, an
    // unknown engine id, an unauthenticated time complaint): the engine is
    // forgotten, to be discovered again before the request goes out again.
    Rediscover,
  };
  Kind What = Kind::Discard;
  snmplib::Pdu Pdu;
  std::string Why;  // for Discard, for the trace log; the report's name for Rediscover
};

// The non-authoritative side of the user-based security model for one agent:
// the engine id, boots and time learnt from it, and the messages exchanged.
class UsmSession {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  bool Discovered() const { return !engine_id_.empty(); }
  const std::string& EngineId() const { return engine_id_; }

  // A discovery probe: no security, empty engine id and user, no variables.
  errors::Result<std::string> EncodeDiscovery(std::int32_t msg_id, std::int32_t request_id) const;
  // A request under the given settings; flags include the reportable flag.
  errors::Result<std::string> EncodeRequest(const Pdu& pdu, std::int32_t msg_id,
                                            std::uint8_t flags, const UsmParameters& params,
                                            const std::string& context_name, TimePoint now) const;
  // Checks and opens an answer to the message msg_id that was sent with flags.
  errors::Result<Answer> DecodeAnswer(std::string_view bytes, std::int32_t msg_id,
                                        std::uint8_t flags, const UsmParameters& params,
                                        TimePoint now);

 private:
  std::int32_t EstimatedTime(TimePoint now) const;
  void Synchronise(std::int32_t boots, std::int32_t time, TimePoint now);

  std::string engine_id_;
  std::int32_t boots_ = 0;
  std::int32_t time_ = 0;
  std::int32_t latest_received_time_ = 0;
  TimePoint synced_at_{};
};

}  // namespace snmplib

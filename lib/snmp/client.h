#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "lib/snmp/log_sink.h"
#include "lib/snmp/types.h"
#include "lib/snmp/usm_keys.h"

namespace snmplib {

namespace errors = zendor::kit::errors;
namespace runtime = zendor::kit::runtime;

// SNMPv3 user-based security settings. A passphrase is used only with its
// protocol set.
struct UsmParameters {
  std::string UserName;
  AuthProtocol AuthenticationProtocol = AuthProtocol::NoAuth;
  std::string AuthenticationPassphrase;
  PrivProtocol PrivacyProtocol = PrivProtocol::NoPriv;
  std::string PrivacyPassphrase;
};

// The error of a request that got no answer after its last resend.
struct TimeoutError {
  int Retries = 0;
  std::string Message() const;  // "request timeout (after N retries)"
};

// Called once per packet sent (resends and discovery included), per packet
// received, or per resend after a timeout.
using PacketHook = std::function<void()>;
// Receives each variable of a walk; an error ends the walk and is returned.
using WalkFunc = std::function<errors::Error(const Variable&)>;
struct Binding;
// The same for the variable as decoded, without copies: the binding (see
// pdu_view.h) is valid during the call only.
using WalkViewFunc = std::function<errors::Error(const Binding&)>;

// Bounds of one walk, far above any real table: an agent whose subtree never
// ends would otherwise grow a walk without limit.
inline constexpr std::size_t kDefaultMaxWalkVariables = 1'000'000;
inline constexpr std::chrono::nanoseconds kDefaultMaxWalkDuration = std::chrono::minutes(10);

// One SNMP conversation with one agent. The fields are its settings; a change
// applies to every later request. Used by one task at a time, from a
// coroutine whose executor runs one handler at a time (a strand). An SNMPv3
// agent's engine is discovered by the first request, and again, once per
// request, when a report shows it replaced or restarted.
class Client {
 public:
  std::string Target;
  std::uint16_t Port = 161;
  std::string Transport;  // "udp" (also when empty) or "tcp"
  snmplib::Version Version = snmplib::Version::V2c;
  std::chrono::nanoseconds Timeout = std::chrono::seconds(2);
  int Retries = 3;
  int MaxOids = 0;  // Connect turns 0 into 60
  std::uint32_t MaxRepetitions = 0;  // walks use 50 for 0
  int NonRepeaters = 0;  // of GETBULK walks
  std::size_t MaxWalkVariables = kDefaultMaxWalkVariables;
  std::chrono::nanoseconds MaxWalkDuration = kDefaultMaxWalkDuration;
  std::string Community;  // SNMPv1 and SNMPv2c
  std::uint8_t MsgFlags = 0;  // SNMPv3: 1 auth, 3 auth and priv; Connect adds 4
  UsmParameters SecurityParameters;
  std::string ContextName;
  LogSink Logger;
  PacketHook OnSent;
  PacketHook OnReceived;
  PacketHook OnRetry;

  // Once ctx has ended the client starts no request or resend and fails with
  // ctx's error. A named Target is looked up on lookups. Timeouts run on
  // clock, which must outlive the client.
  Client(runtime::BlockingPool& lookups, runtime::Context ctx,
         const runtime::Clock& clock = runtime::RealClock());
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Checks the settings and opens the transport: an empty Transport becomes
  // "udp", MaxOids 0 becomes 60 and a negative MaxOids fails; for SNMPv3 the
  // security settings are checked and the reportable flag is added.
  runtime::Task<errors::Error> Connect();

  // One GET with exactly these names, in this order; more than MaxOids names
  // fail with "oid count (N) is greater than MaxOids (M)".
  runtime::Task<errors::Result<Pdu>> Get(std::vector<std::string> oids);
  runtime::Task<errors::Result<Pdu>> GetNext(std::vector<std::string> oids);
  runtime::Task<errors::Result<Pdu>> GetBulk(std::vector<std::string> oids,
                                             std::uint8_t non_repeaters,
                                             std::uint32_t max_repetitions);

  // An answer decoded in place (client_reply.h).
  struct Reply;
  // GetBulk decoding the answer into reply, reusing its storage: the bindings
  // point into reply and stay valid until it is used again.
  runtime::Task<errors::Error> GetBulkInto(std::vector<std::string> oids,
                                           std::uint8_t non_repeaters,
                                           std::uint32_t max_repetitions, Reply& reply);

  // Walks the subtree under root with GETNEXT (Walk) or GETBULK (BulkWalk)
  // requests, handing each variable to fn once, in order. The walk ends at the
  // first name outside the subtree, at an exception value, or quietly at an
  // error status from 1 to 18; a name that does not increase fails it with
  // "OID not increasing: NAME", and a walk past MaxWalkVariables variables or
  // MaxWalkDuration fails with "walk of ROOT: more than N variables" or
  // "walk of ROOT: longer than Ds". When the first answer already lies outside the
  // subtree, root itself is fetched with GET and passed on unless the agent
  // has no such instance.
  runtime::Task<errors::Error> Walk(std::string root, WalkFunc fn);
  runtime::Task<errors::Error> BulkWalk(std::string root, WalkFunc fn);
  // Walk and BulkWalk handing on each variable as decoded, without copies.
  runtime::Task<errors::Error> WalkView(std::string root, WalkViewFunc fn);
  runtime::Task<errors::Error> BulkWalkView(std::string root, WalkViewFunc fn);
  runtime::Task<errors::Result<std::vector<Variable>>> WalkAll(std::string root);
  runtime::Task<errors::Result<std::vector<Variable>>> BulkWalkAll(std::string root);

 private:
  struct Impl;
  errors::Error StartRequest(Pdu& pdu);
  runtime::Task<errors::Result<Pdu>> Request(Pdu pdu);
  runtime::Task<errors::Error> CommunityRequest(Pdu pdu, Reply& reply);
  // One request for name, of type GetRequest, GetNextRequest or GetBulkRequest
  // (with the walk's settings), checked as Get and GetBulk check theirs; the
  // answer is decoded into reply.
  runtime::Task<errors::Error> RequestInto(PduType type, std::string name, Reply& reply);
  runtime::Task<errors::Error> RequestPduInto(Pdu pdu, Reply& reply);
  runtime::Task<errors::Error> WalkWith(PduType type, std::string root, const WalkViewFunc& fn);
  // WalkWith handing on one Variable, filled again for each binding.
  runtime::Task<errors::Error> WalkVariables(PduType type, std::string root, WalkFunc fn);

  runtime::BlockingPool& lookups_;
  runtime::Context ctx_;
  const runtime::Clock& clock_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace snmplib

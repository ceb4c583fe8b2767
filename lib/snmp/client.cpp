/*
 * Implements the SNMP client's requests. Connect checks and fills in the settings and opens a
 * transport. Each request takes the next request id in StartRequest and is encoded as a community
 * message (v1, v2c) or through UsmSession (v3). Exchange then sends it, resends after timeouts and
 * hands each datagram to a matcher that accepts it or discards it. For v3, Request also loops over
 * engine discovery and the resends that agent reports cause. The Into variants decode the answer
 * into a Reply whose bindings point into reply.Bytes.
 */
#include "lib/snmp/client.h"

#include <random>

#include <boost/asio/this_coro.hpp>

#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/task.h"
#include "lib/snmp/client_reply.h"
#include "lib/snmp/message.h"
#include "lib/snmp/pdu_codec.h"
#include "lib/snmp/transport.h"
#include "lib/snmp/usm_session.h"

namespace snmplib {

namespace {

constexpr int kDefaultMaxOids = 60;
constexpr std::uint32_t kDefaultWalkRepetitions = 50;
// Reports that make a request go out again (new engine id, new time) at most
// this often, so an agent cannot keep one request going forever.
constexpr int kMaxReportResends = 2;

// The mask keeps the id non-negative, so it fits a positive int32.
std::int32_t RandomId() {
  // Seeded once per thread: opening the system's random device for every
  // client costs more than the client's first requests.
  thread_local std::mt19937 engine(std::random_device{}());
  return static_cast<std::int32_t>(engine() & 0x7fffffff);
}

std::int32_t NextId(std::int32_t& counter) {
  // Increments before use and wraps from the int32 maximum to 1, so ids are always positive.
  counter = counter == std::numeric_limits<std::int32_t>::max() ? 1 : counter + 1;
  return counter;
}

const char* PduName(PduType type) {
  switch (type) {
    case PduType::GetRequest: return "get";
    case PduType::GetNextRequest: return "getnext";
    case PduType::GetBulkRequest: return "getbulk";
    default: return "other";
  }
}

}  // namespace

std::string TimeoutError::Message() const {
  return fmt::format("request timeout (after {} retries)", Retries);
}

// State shared by every request on one connection: the transport, the two id counters and the
// SNMPv3 session.
struct Client::Impl {
  std::unique_ptr<snmplib::Transport> transport;
  std::int32_t request_id = RandomId();
  std::int32_t msg_id = RandomId();
  UsmSession usm;
};

Client::Client(runtime::BlockingPool& lookups, runtime::Context ctx, const runtime::Clock& clock)
    : lookups_(lookups), ctx_(std::move(ctx)), clock_(clock), impl_(std::make_unique<Impl>()) {}

Client::~Client() = default;

runtime::Task<errors::Error> Client::Connect() {
  if (Transport.empty()) Transport = "udp";
  // Connect writes its defaults back into the settings, so later requests and a second Connect see
  // them.
  if (MaxOids < 0) co_return errors::Errorf("MaxOids cannot be less than 0 ({})", MaxOids);
  if (MaxOids == 0) MaxOids = kDefaultMaxOids;
  if (Version != Version::V1 && Version != Version::V2c && Version != Version::V3) {
    co_return errors::Errorf("unsupported SNMP version code {}", static_cast<int>(Version));
  }
  if (Version == Version::V3) {
    const UsmParameters& p = SecurityParameters;
    if (p.UserName.empty()) co_return errors::New("SNMPv3 needs a user name");
    if ((MsgFlags & kFlagPriv) && !(MsgFlags & kFlagAuth)) {
      co_return errors::New("SNMPv3 privacy needs authentication");
    }
    if ((MsgFlags & kFlagAuth) &&
        (p.AuthenticationProtocol == AuthProtocol::NoAuth || p.AuthenticationPassphrase.empty())) {
      co_return errors::New("SNMPv3 authentication needs a protocol and a passphrase");
    }
    if ((MsgFlags & kFlagPriv) &&
        (p.PrivacyProtocol == PrivProtocol::NoPriv || p.PrivacyPassphrase.empty())) {
      co_return errors::New("SNMPv3 privacy needs a protocol and a passphrase");
    }
    // Adds the reportable flag to v3 messages, asking the agent for reports; discovery and the
    // resends in Request depend on them.
    MsgFlags |= kFlagReportable;
  }
  // The transport is made only after every check has passed. On a failure the client keeps the
  // transport it had.
  auto transport = MakeTransport(lookups_, Transport, Target, Port, clock_);
  if (!transport) co_return transport.error();
  auto open = (*transport)->Open(ctx_, Timeout);
  auto err = co_await std::move(open);
  if (err) co_return err;
  impl_->transport = std::move(*transport);
  // A fresh session makes the first request after a Connect discover the engine again.
  impl_->usm = UsmSession();
  co_return errors::Error{};
}

namespace {

// Sends one message and waits for the answer that match accepts, resending
// after each timeout up to the client's retries. Each datagram is received into
// received, which match is given.
template <class Match>
runtime::Task<errors::Result<Answer>> Exchange(Client& client, snmplib::Transport& transport,
                                               const runtime::Context& ctx,
                                               const runtime::Clock& clock,
                                               const std::string& message, std::int32_t id,
                                               std::string& received, Match match) {
  auto log = [&](std::string_view text, std::string detail = {}) {
    LogField fields[] = {{"target", client.Target}, {"id", std::to_string(id)}, {"detail", detail}};
    // With no detail, only the first two fields are passed.
    client.Logger(text, std::span(fields, detail.empty() ? 2 : 3));
  };
  // A negative Retries counts as 0, so one send. Example: Retries 3 allows 4 sends and then fails
  // with TimeoutError{3}.
  int retries = std::max(client.Retries, 0);
  for (int attempt = 0; attempt <= retries; ++attempt) {
    // Checked before each send, so an ended context stops resends as well.
    if (auto err = ctx.Err()) co_return tl::unexpected(err);
    if (attempt > 0) {
      if (client.Logger) log("SNMP request timed out, resending");
      if (client.OnRetry) client.OnRetry();
    }
    auto send = transport.Send(ctx, client.Timeout, message);
    auto sent = co_await std::move(send);
    if (sent) co_return tl::unexpected(sent);
    if (client.OnSent) client.OnSent();
    // Formatted only for a logger: walks send and receive thousands of packets.
    if (client.Logger) log("SNMP packet sent", fmt::format("{} bytes", message.size()));
    // One deadline per send. Discarded datagrams do not extend it; they only use up what is left
    // of it.
    auto deadline = runtime::SaturatingAdd(clock.Now(), client.Timeout);
    for (;;) {
      auto remaining =
          std::max<std::chrono::nanoseconds>(runtime::SaturatingSub(deadline, clock.Now()), {});
      auto receive = transport.Receive(ctx, remaining, received);
      auto err = co_await std::move(receive);
      if (err) {
        // Only a timeout leads to the next attempt; any other transport error ends the exchange.
        if (errors::Is(err, ErrTransportTimeout)) break;
        co_return tl::unexpected(err);
      }
      if (client.OnReceived) client.OnReceived();
      if (client.Logger) log("SNMP packet received", fmt::format("{} bytes", received.size()));
      auto answer = match(received);
      // A matcher error ends the exchange at once, without waiting for another datagram.
      if (!answer) co_return answer;
      if (answer->What != Answer::Kind::Discard) co_return answer;
      if (client.Logger) log("SNMP packet discarded", answer->Why);
    }
  }
  co_return tl::unexpected(errors::Typed(TimeoutError{retries}));
}

}  // namespace

// Called once per request, so v3 discoveries and resends all carry the same request id.
errors::Error Client::StartRequest(Pdu& pdu) {
  if (!impl_->transport) return errors::New("SNMP client not connected");
  pdu.RequestId = NextId(impl_->request_id);
  if (Logger) {
    LogField fields[] = {{"target", Target},
                         {"request", PduName(pdu.Type)},
                         {"request_id", std::to_string(pdu.RequestId)},
                         {"oids", std::to_string(pdu.Variables.size())}};
    Logger("SNMP request", fields);
  }
  return errors::Error{};
}

runtime::Task<errors::Error> Client::CommunityRequest(Pdu pdu, Reply& reply) {
  if (auto err = StartRequest(pdu)) co_return err;
  auto message = EncodeCommunityMessage({Version, Community, pdu});
  if (!message) co_return message.error();
  // Received and decoded where it lies: the bindings point into reply.Bytes.
  auto exchange = Exchange(
      *this, *impl_->transport, ctx_, clock_, *message, pdu.RequestId, reply.Bytes,
      [&](const std::string& bytes) -> errors::Result<Answer> {
        CommunityMessageView& decoded = reply.Message;
        // Stray or corrupt datagrams must not cost the answer that may follow.
        if (auto err = DecodeCommunityMessageView(bytes, decoded)) {
          return Answer{Answer::Kind::Discard, {}, err.Message()};
        }
        if (decoded.Version != Version) return Answer{Answer::Kind::Discard, {}, "other version"};
        if (decoded.Pdu.Type != PduType::GetResponse) {
          return Answer{Answer::Kind::Discard, {}, "not a response"};
        }
        if (decoded.Pdu.RequestId != pdu.RequestId) {
          return Answer{Answer::Kind::Discard, {}, "request id of another request"};
        }
        return Answer{Answer::Kind::Pdu, {}, {}};
      });
  auto answer = co_await std::move(exchange);
  if (!answer) co_return answer.error();
  co_return errors::Error{};
}

// v1 and v2c go through CommunityRequest and ToPdu turns the in-place answer into an owned Pdu. v3
// runs up to kMaxReportResends + 1 passes, each with a new message id.
runtime::Task<errors::Result<Pdu>> Client::Request(Pdu pdu) {
  if (Version != Version::V3) {
    Reply reply;
    auto request = CommunityRequest(std::move(pdu), reply);
    auto err = co_await std::move(request);
    if (err) co_return tl::unexpected(err);
    co_return ToPdu(reply.Message.Pdu);
  }

  if (auto err = StartRequest(pdu)) co_return tl::unexpected(err);
  snmplib::Transport& transport = *impl_->transport;
  UsmSession& usm = impl_->usm;
  std::string received;
  bool rediscovered = false;
  for (int resend = 0; resend <= kMaxReportResends; ++resend) {
    std::int32_t msg_id = NextId(impl_->msg_id);
    bool discovery = !usm.Discovered();
    // A discovery message carries only the reportable flag, no auth or priv.
    std::uint8_t flags = discovery ? kFlagReportable : MsgFlags;
    auto message = discovery ? usm.EncodeDiscovery(msg_id, pdu.RequestId)
                             : usm.EncodeRequest(pdu, msg_id, flags, SecurityParameters,
                                                 ContextName, clock_.Now());
    if (!message) co_return tl::unexpected(message.error());
    auto exchange = Exchange(
        *this, transport, ctx_, clock_, *message, msg_id, received,
        [&](const std::string& bytes) -> errors::Result<Answer> {
          // Unlike the community path, a v3 message that does not decode fails the request instead
          // of being discarded.
          auto decoded = usm.DecodeAnswer(bytes, msg_id, flags, SecurityParameters, clock_.Now());
          if (!decoded) return tl::unexpected(errors::Wrap(decoded.error(), "SNMP response"));
          // Only a response to another request id is discarded; reports and other PDUs go back to
          // the loop.
          if (decoded->What == Answer::Kind::Pdu && decoded->Pdu.Type == PduType::GetResponse &&
              decoded->Pdu.RequestId != pdu.RequestId) {
            return Answer{Answer::Kind::Discard, {}, "request id of another request"};
          }
          return decoded;
        });
    auto answer = co_await std::move(exchange);
    if (!answer) co_return tl::unexpected(answer.error());
    if (answer->What == Answer::Kind::Pdu) {
      // A discovery must be answered by a report; a PDU means no engine was learned.
      if (discovery) co_return tl::unexpected(errors::New("SNMPv3 discovery got no engine id"));
      co_return std::move(answer->Pdu);
    }
    // Once per request: two agents taking turns at one address would
    // otherwise send it back and forth.
    if (answer->What == Answer::Kind::Rediscover) {
      // A second rediscovery within the same request fails it with the report's reason.
      if (rediscovered) {
        co_return tl::unexpected(errors::Wrap(errors::New(answer->Why), "SNMP response"));
      }
      rediscovered = true;
      if (Logger) {
        LogField fields[] = {{"target", Target}, {"report", answer->Why}};
        Logger("SNMPv3 engine changed, discovering it again", fields);
      }
    }
    // A discovery does not count against the resends it makes possible.
    if (discovery) --resend;
  }
  co_return tl::unexpected(errors::New("SNMPv3 agent keeps reporting engine id or time changes"));
}

namespace {

// Each name goes out with a Null value.
Pdu RequestPdu(PduType type, const std::vector<std::string>& oids) {
  Pdu pdu;
  pdu.Type = type;
  pdu.Variables.reserve(oids.size());
  for (const std::string& oid : oids) pdu.Variables.push_back({oid, Asn1BER::Null, {}});
  return pdu;
}

// GETBULK carries non-repeaters and max-repetitions in the error-status and error-index fields.
Pdu BulkPdu(const std::vector<std::string>& oids, std::uint8_t non_repeaters,
            std::uint32_t max_repetitions) {
  Pdu pdu = RequestPdu(PduType::GetBulkRequest, oids);
  pdu.ErrorStatus = non_repeaters;
  // Clamped to fit the int32 field: 4000000000 goes out as 2147483647.
  pdu.ErrorIndex = static_cast<std::int32_t>(
      std::min<std::uint32_t>(max_repetitions, std::numeric_limits<std::int32_t>::max()));
  return pdu;
}

errors::Error ErrBulkNeedsV2() { return errors::New("GETBULK needs SNMPv2c or SNMPv3"); }

errors::Error ErrTooManyOids(std::size_t count, int max_oids) {
  return errors::Errorf("oid count ({}) is greater than MaxOids ({})", count, max_oids);
}

}  // namespace

runtime::Task<errors::Result<Pdu>> Client::Get(std::vector<std::string> oids) {
  // Only Get checks MaxOids; GetNext and GetBulk send any number of names.
  if (static_cast<std::int64_t>(oids.size()) > MaxOids) {
    co_return tl::unexpected(ErrTooManyOids(oids.size(), MaxOids));
  }
  auto request = Request(RequestPdu(PduType::GetRequest, oids));
  co_return co_await std::move(request);
}

runtime::Task<errors::Result<Pdu>> Client::GetNext(std::vector<std::string> oids) {
  auto request = Request(RequestPdu(PduType::GetNextRequest, oids));
  co_return co_await std::move(request);
}

runtime::Task<errors::Result<Pdu>> Client::GetBulk(std::vector<std::string> oids,
                                                   std::uint8_t non_repeaters,
                                                   std::uint32_t max_repetitions) {
  if (Version == Version::V1) co_return tl::unexpected(ErrBulkNeedsV2());
  auto request = Request(BulkPdu(oids, non_repeaters, max_repetitions));
  co_return co_await std::move(request);
}

runtime::Task<errors::Error> Client::RequestInto(PduType type, std::string name, Reply& reply) {
  Pdu pdu;
  if (type == PduType::GetBulkRequest) {
    if (Version == Version::V1) co_return ErrBulkNeedsV2();
    // Clamped to one byte: -1 becomes 0 and 300 becomes 255.
    auto non_repeaters = static_cast<std::uint8_t>(std::clamp(NonRepeaters, 0, 255));
    std::uint32_t repetitions = MaxRepetitions != 0 ? MaxRepetitions : kDefaultWalkRepetitions;
    pdu = BulkPdu({std::move(name)}, non_repeaters, repetitions);
  } else {
    // Even a single name fails when MaxOids is below 1, as in Get.
    if (type == PduType::GetRequest && 1 > MaxOids) co_return ErrTooManyOids(1, MaxOids);
    pdu = RequestPdu(type, {std::move(name)});
  }
  auto request = RequestPduInto(std::move(pdu), reply);
  co_return co_await std::move(request);
}

runtime::Task<errors::Error> Client::GetBulkInto(std::vector<std::string> oids,
                                                 std::uint8_t non_repeaters,
                                                 std::uint32_t max_repetitions, Reply& reply) {
  if (Version == Version::V1) co_return ErrBulkNeedsV2();
  auto request = RequestPduInto(BulkPdu(oids, non_repeaters, max_repetitions), reply);
  co_return co_await std::move(request);
}

runtime::Task<errors::Error> Client::RequestPduInto(Pdu pdu, Reply& reply) {
  if (Version != Version::V3) {
    auto request = CommunityRequest(std::move(pdu), reply);
    co_return co_await std::move(request);
  }
  // v3 goes through the owned-Pdu path of Request first.
  auto request = Request(std::move(pdu));
  auto answer = co_await std::move(request);
  if (!answer) co_return answer.error();
  // SNMPv3 answers arrive as owned variables; encoded again, they decode into
  // the same bindings as the community path gives.
  BerWriter writer;
  // Encoded again and decoded in place, the v3 answer gives the same bindings as the community
  // path.
  if (auto err = EncodePdu(writer, *answer)) co_return err;
  // Bytes must be in place before decoding, because the decoded bindings point into it.
  reply.Bytes = std::move(writer.Buffer());
  BerReader reader(reply.Bytes);
  // The re-encoded buffer holds only the PDU, so its first TLV is the PDU.
  auto tlv = reader.Next();
  if (!tlv) co_return tlv.error();
  co_return DecodePduView(*tlv, reply.Message.Pdu);
}

}  // namespace snmplib

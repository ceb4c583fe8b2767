#include "lib/snmp/client.h"

#include <random>

#include <boost/asio/this_coro.hpp>

#include "lib/snmp/message.h"
#include "lib/snmp/transport.h"
#include "lib/snmp/usm_session.h"

namespace snmplib {

namespace {

constexpr int kDefaultMaxOids = 60;
// Reports that make a request go out again (new engine id, new time) at most
// this often, so an agent cannot keep one request going forever.
constexpr int kMaxReportResends = 2;

std::int32_t RandomId() {
  std::random_device device;
  return static_cast<std::int32_t>(device() & 0x7fffffff);
}

std::int32_t NextId(std::int32_t& counter) {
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

struct Client::Impl {
  std::unique_ptr<snmplib::Transport> transport;
  std::int32_t request_id = RandomId();
  std::int32_t msg_id = RandomId();
  UsmSession usm;
};

Client::Client(runtime::Context ctx, const runtime::Clock& clock)
    : ctx_(std::move(ctx)), clock_(clock), impl_(std::make_unique<Impl>()) {}

Client::~Client() = default;

runtime::Task<errors::Error> Client::Connect() {
  if (Transport.empty()) Transport = "udp";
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
    MsgFlags |= kFlagReportable;
  }
  auto transport = MakeTransport(Transport, Target, Port, clock_);
  if (!transport) co_return transport.error();
  auto open = (*transport)->Open(ctx_, Timeout);
  auto err = co_await std::move(open);
  if (err) co_return err;
  impl_->transport = std::move(*transport);
  impl_->usm = UsmSession();
  co_return errors::Error{};
}

namespace {

// Sends one message and waits for the answer that match accepts, resending
// after each timeout up to the client's retries.
template <class Match>
runtime::Task<errors::Result<Answer>> Exchange(Client& client, snmplib::Transport& transport,
                                               const runtime::Context& ctx,
                                               const runtime::Clock& clock,
                                               const std::string& message, std::int32_t id,
                                               Match match) {
  auto log = [&](std::string_view text, std::string detail = {}) {
    if (!client.Logger) return;
    LogField fields[] = {{"target", client.Target}, {"id", std::to_string(id)}, {"detail", detail}};
    client.Logger(text, std::span(fields, detail.empty() ? 2 : 3));
  };
  int retries = std::max(client.Retries, 0);
  for (int attempt = 0; attempt <= retries; ++attempt) {
    if (auto err = ctx.Err()) co_return tl::unexpected(err);
    if (attempt > 0) {
      log("SNMP request timed out, resending");
      if (client.OnRetry) client.OnRetry();
    }
    auto send = transport.Send(ctx, client.Timeout, message);
    auto sent = co_await std::move(send);
    if (sent) co_return tl::unexpected(sent);
    if (client.OnSent) client.OnSent();
    log("SNMP packet sent", fmt::format("{} bytes", message.size()));
    auto deadline = clock.Now() + client.Timeout;
    for (;;) {
      auto remaining = std::max<std::chrono::nanoseconds>(deadline - clock.Now(), {});
      auto receive = transport.Receive(ctx, remaining);
      auto received = co_await std::move(receive);
      if (!received) {
        if (errors::Is(received.error(), ErrTransportTimeout)) break;
        co_return tl::unexpected(received.error());
      }
      if (client.OnReceived) client.OnReceived();
      log("SNMP packet received", fmt::format("{} bytes", received->size()));
      auto answer = match(*received);
      if (!answer) co_return answer;
      if (answer->What != Answer::Kind::Discard) co_return answer;
      log("SNMP packet discarded", answer->Why);
    }
  }
  co_return tl::unexpected(errors::Typed(TimeoutError{retries}));
}

}  // namespace

runtime::Task<errors::Result<Pdu>> Client::Request(Pdu pdu) {
  if (!impl_->transport) co_return tl::unexpected(errors::New("SNMP client not connected"));
  snmplib::Transport& transport = *impl_->transport;
  pdu.RequestId = NextId(impl_->request_id);
  if (Logger) {
    LogField fields[] = {{"target", Target},
                         {"request", PduName(pdu.Type)},
                         {"request_id", std::to_string(pdu.RequestId)},
                         {"oids", std::to_string(pdu.Variables.size())}};
    Logger("SNMP request", fields);
  }

  if (Version != Version::V3) {
    auto message = EncodeCommunityMessage({Version, Community, pdu});
    if (!message) co_return tl::unexpected(message.error());
    auto exchange = Exchange(
        *this, transport, ctx_, clock_, *message, pdu.RequestId,
        [&](std::string_view bytes) -> errors::Result<Answer> {
          auto decoded = DecodeCommunityMessage(bytes);
          if (!decoded) return tl::unexpected(errors::Wrap(decoded.error(), "SNMP response"));
          if (decoded->Version != Version) return Answer{Answer::Kind::Discard, {}, "other version"};
          if (decoded->Pdu.Type != PduType::GetResponse) {
            return Answer{Answer::Kind::Discard, {}, "not a response"};
          }
          if (decoded->Pdu.RequestId != pdu.RequestId) {
            return Answer{Answer::Kind::Discard, {}, "request id of another request"};
          }
          return Answer{Answer::Kind::Pdu, std::move(decoded->Pdu), {}};
        });
    auto answer = co_await std::move(exchange);
    if (!answer) co_return tl::unexpected(answer.error());
    co_return std::move(answer->Pdu);
  }

  UsmSession& usm = impl_->usm;
  for (int resend = 0; resend <= kMaxReportResends; ++resend) {
    std::int32_t msg_id = NextId(impl_->msg_id);
    bool discovery = !usm.Discovered();
    std::uint8_t flags = discovery ? kFlagReportable : MsgFlags;
    auto message = discovery ? usm.EncodeDiscovery(msg_id, pdu.RequestId)
                             : usm.EncodeRequest(pdu, msg_id, flags, SecurityParameters,
                                                 ContextName, clock_.Now());
    if (!message) co_return tl::unexpected(message.error());
    auto exchange = Exchange(
        *this, transport, ctx_, clock_, *message, msg_id,
        [&](std::string_view bytes) -> errors::Result<Answer> {
          auto decoded = usm.DecodeAnswer(bytes, msg_id, flags, SecurityParameters, clock_.Now());
          if (!decoded) return tl::unexpected(errors::Wrap(decoded.error(), "SNMP response"));
          if (decoded->What == Answer::Kind::Pdu && decoded->Pdu.Type == PduType::GetResponse &&
              decoded->Pdu.RequestId != pdu.RequestId) {
            return Answer{Answer::Kind::Discard, {}, "request id of another request"};
          }
          return decoded;
        });
    auto answer = co_await std::move(exchange);
    if (!answer) co_return tl::unexpected(answer.error());
    if (answer->What == Answer::Kind::Pdu) {
      if (discovery) co_return tl::unexpected(errors::New("SNMPv3 discovery got no engine id"));
      co_return std::move(answer->Pdu);
    }
    // A discovery does not count against the resends it makes possible.
    if (discovery) --resend;
  }
  co_return tl::unexpected(errors::New("SNMPv3 agent keeps reporting engine id or time changes"));
}

namespace {

Pdu RequestPdu(PduType type, const std::vector<std::string>& oids) {
  Pdu pdu;
  pdu.Type = type;
  pdu.Variables.reserve(oids.size());
  for (const std::string& oid : oids) pdu.Variables.push_back({oid, Asn1BER::Null, {}});
  return pdu;
}

}  // namespace

runtime::Task<errors::Result<Pdu>> Client::Get(std::vector<std::string> oids) {
  if (static_cast<std::int64_t>(oids.size()) > MaxOids) {
    co_return tl::unexpected(
        errors::Errorf("oid count ({}) is greater than MaxOids ({})", oids.size(), MaxOids));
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
  if (Version == Version::V1) co_return tl::unexpected(errors::New("GETBULK needs SNMPv2c or SNMPv3"));
  Pdu pdu = RequestPdu(PduType::GetBulkRequest, oids);
  pdu.ErrorStatus = non_repeaters;
  pdu.ErrorIndex = static_cast<std::int32_t>(
      std::min<std::uint32_t>(max_repetitions, std::numeric_limits<std::int32_t>::max()));
  auto request = Request(std::move(pdu));
  co_return co_await std::move(request);
}

}  // namespace snmplib

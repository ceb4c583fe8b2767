/*
 * Runs the client side of the user-based security model for one agent: discovering its engine,
 * encoding requests with authentication and encryption, and checking answers. EncodeDiscovery
 * sends an unauthenticated probe, and DecodeAnswer learns the engine id, boots and time from the
 * report it draws. Later authenticated answers keep that state current. EncodeRequest stamps
 * messages with the learnt boots and an estimated engine time, which the time-window check
 * measures against. DecodeAnswer resets this shared state whole when the engine appears to have
 * changed.
 */
#include "lib/snmp/usm_session.h"

#include <limits>

#include "lib/snmp/usm_crypto.h"

namespace snmplib {

namespace {

// Answers whose engine time lags the estimate by more than this many seconds are refused.
constexpr std::int32_t kTimeWindowSeconds = 150;
constexpr std::string_view kUsmStatsPrefix = ".1.3.6.1.6.3.15.1.1.";
constexpr std::string_view kNotInTimeWindows = ".1.3.6.1.6.3.15.1.1.2.0";
constexpr std::string_view kUnknownEngineIds = ".1.3.6.1.6.3.15.1.1.4.0";

// For the six usmStats counters ending in ".0", gives the counter's name:
// ".1.3.6.1.6.3.15.1.1.2.0" leaves "2.0" and names usmStatsNotInTimeWindows. Anything else becomes
// "report " followed by the OID.
std::string ReportName(const Pdu& report) {
  if (report.Variables.empty()) return "report without variables";
  const std::string& oid = report.Variables.front().Name;
  if (oid.starts_with(kUsmStatsPrefix)) {
    static const char* kNames[] = {"usmStatsUnsupportedSecLevels", "usmStatsNotInTimeWindows",
                                   "usmStatsUnknownUserNames",     "usmStatsUnknownEngineIDs",
                                   "usmStatsWrongDigests",         "usmStatsDecryptionErrors"};
    std::string_view rest = std::string_view(oid).substr(kUsmStatsPrefix.size());
    if (rest.size() == 3 && rest[0] >= '1' && rest[0] <= '6' && rest.substr(1) == ".0") {
      return kNames[rest[0] - '1'];
    }
  }
  return "report " + oid;
}

// Only the first binding is compared.
bool IsReport(const Pdu& pdu, std::string_view oid) {
  return pdu.Type == PduType::Report && !pdu.Variables.empty() && pdu.Variables.front().Name == oid;
}

Answer Discard(std::string why) { return Answer{Answer::Kind::Discard, {}, std::move(why)}; }

}  // namespace

// Example: synchronised at time 1000 thirty seconds ago gives 1030. A clock reading before
// synced_at_ adds nothing, and the sum is capped at the largest int32.
std::int32_t UsmSession::EstimatedTime(TimePoint now) const {
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - synced_at_).count();
  std::int64_t time = static_cast<std::int64_t>(time_) + std::max<std::int64_t>(elapsed, 0);
  return static_cast<std::int32_t>(std::min<std::int64_t>(time, std::numeric_limits<std::int32_t>::max()));
}

void UsmSession::Synchronise(std::int32_t boots, std::int32_t time, TimePoint now) {
  boots_ = boots;
  time_ = time;
  // Also records this as the newest time received; later authenticated answers must exceed it to
  // count as newer.
  latest_received_time_ = time;
  synced_at_ = now;
}

errors::Result<std::string> UsmSession::EncodeDiscovery(std::int32_t msg_id,
                                                        std::int32_t request_id) const {
  // No engine id, user or keys are set, and only the reportable flag is on. The expected reply is
  // an unauthenticated report, handled by DecodeAnswer's undiscovered branch.
  ScopedPdu scoped;
  scoped.Pdu.Type = PduType::GetRequest;
  scoped.Pdu.RequestId = request_id;
  auto data = EncodeScopedPdu(scoped);
  if (!data) return tl::unexpected(data.error());
  V3Message m;
  m.MsgId = msg_id;
  m.Flags = kFlagReportable;
  m.MsgData = std::move(*data);
  return EncodeV3Message(m).Bytes;
}

errors::Result<std::string> UsmSession::EncodeRequest(const Pdu& pdu, std::int32_t msg_id,
                                                      std::uint8_t flags,
                                                      const UsmParameters& params,
                                                      const std::string& context_name,
                                                      TimePoint now) const {
  ScopedPdu scoped{engine_id_, context_name, pdu};
  auto data = EncodeScopedPdu(scoped);
  if (!data) return tl::unexpected(data.error());
  V3Message m;
  m.MsgId = msg_id;
  m.Flags = flags;
  m.Usm.AuthoritativeEngineId = engine_id_;
  m.Usm.AuthoritativeEngineBoots = boots_;
  m.Usm.AuthoritativeEngineTime = EstimatedTime(now);
  m.Usm.UserName = params.UserName;
  m.MsgData = std::move(*data);
  std::string auth_key;
  if (flags & kFlagAuth) {
    auto key = LocalizedAuthKey(params.AuthenticationProtocol, params.AuthenticationPassphrase,
                                engine_id_);
    if (!key) return tl::unexpected(errors::Wrap(key.error(), "authentication key"));
    auth_key = std::move(*key);
    // Zero-filled to the digest's length now, so the encoding has its final size and the digest
    // written later fits exactly at AuthParamsOffset.
    m.Usm.AuthenticationParameters.assign(DigestLength(params.AuthenticationProtocol), '\0');
  }
  if (flags & kFlagPriv) {
    auto key = LocalizedPrivKey(params.AuthenticationProtocol, params.PrivacyProtocol,
                                params.PrivacyPassphrase, engine_id_);
    if (!key) return tl::unexpected(errors::Wrap(key.error(), "privacy key"));
    // Encrypts with the same boots and estimated time that go into the header, since the AES IV is
    // built from them on both sides.
    auto sealed = Encrypt(params.PrivacyProtocol, *key, m.Usm.AuthoritativeEngineBoots,
                          m.Usm.AuthoritativeEngineTime, m.MsgData);
    if (!sealed) return tl::unexpected(sealed.error());
    m.Usm.PrivacyParameters = std::move(sealed->PrivacyParameters);
    BerWriter w;
    // The ciphertext replaces the scoped PDU as an OCTET STRING (tag 0x04).
    w.Bytes(0x04, sealed->Ciphertext);
    m.MsgData = std::move(w.Buffer());
  }
  EncodedV3Message encoded = EncodeV3Message(m);
  if (flags & kFlagAuth) {
    // The digest covers the whole encoded message with its zero-filled parameters. Overwriting in
    // place keeps every length and offset valid.
    std::string digest = Digest(params.AuthenticationProtocol, auth_key, encoded.Bytes);
    encoded.Bytes.replace(encoded.AuthParamsOffset, digest.size(), digest);
  }
  return std::move(encoded.Bytes);
}

errors::Result<Answer> UsmSession::DecodeAnswer(std::string_view bytes, std::int32_t msg_id,
                                                  std::uint8_t flags,
                                                  const UsmParameters& params, TimePoint now) {
  auto decoded = DecodeV3Message(bytes);
  // Faults in the message itself become Discard answers with a reason. Key derivation failures and
  // unexpected reports come back as errors.
  if (!decoded) return Discard(decoded.error().Message());
  auto& [m, auth_offset] = *decoded;
  if (m.MsgId != msg_id) return Discard("message id of another request");
  if (m.SecurityModel != kUserSecurityModel) return Discard("not the user-based security model");
  if ((m.Flags & kFlagPriv) && !(m.Flags & kFlagAuth)) return Discard("privacy without authentication");
  bool authenticated = (m.Flags & kFlagAuth) != 0;

  if (authenticated) {
    if (!(flags & kFlagAuth)) return Discard("authenticated answer to an unauthenticated request");
    if (m.Usm.AuthoritativeEngineId != engine_id_) return Discard("wrong engine id");
    if (m.Usm.UserName != params.UserName) return Discard("wrong user name");
    auto key = LocalizedAuthKey(params.AuthenticationProtocol, params.AuthenticationPassphrase,
                                engine_id_);
    if (!key) return tl::unexpected(key.error());
    // Rebuilds the form the digest was computed over: the prefix up to the end of the parameters,
    // those bytes set to zero, then the rest appended.
    std::string zeroed(bytes.substr(0, auth_offset + m.Usm.AuthenticationParameters.size()));
    zeroed.replace(auth_offset, m.Usm.AuthenticationParameters.size(),
                   m.Usm.AuthenticationParameters.size(), '\0');
    zeroed.append(bytes.substr(zeroed.size()));
    if (!VerifyDigest(params.AuthenticationProtocol, *key, zeroed,
                      m.Usm.AuthenticationParameters)) {
      return Discard("wrong digest");
    }
  }

  ScopedPdu scoped;
  if (m.Flags & kFlagPriv) {
    auto key = LocalizedPrivKey(params.AuthenticationProtocol, params.PrivacyProtocol,
                                params.PrivacyPassphrase, engine_id_);
    if (!key) return tl::unexpected(key.error());
    // Uses the boots and time carried in this message, not the learnt ones, since the sender built
    // its IV from its header values.
    auto plain = Decrypt(params.PrivacyProtocol, *key, m.Usm.AuthoritativeEngineBoots,
                         m.Usm.AuthoritativeEngineTime, m.Usm.PrivacyParameters, m.MsgData);
    if (!plain) return Discard("decryption failed");
    // A wrong key still decrypts without a cipher error, so a plaintext that does not parse is
    // reported the same way.
    auto opened = DecodeScopedPdu(*plain);
    if (!opened) return Discard("decryption failed");
    scoped = std::move(*opened);
  } else {
    auto opened = DecodeScopedPdu(m.MsgData);
    if (!opened) return Discard(opened.error().Message());
    scoped = std::move(*opened);
  }
  Pdu& pdu = scoped.Pdu;
  if (pdu.Type != PduType::GetResponse && pdu.Type != PduType::Report) {
    return Discard("not a response");
  }

  if (authenticated) {
    // Time window of the non-authoritative side: learn newer time, refuse stale.
    std::int32_t boots = m.Usm.AuthoritativeEngineBoots;
    std::int32_t time = m.Usm.AuthoritativeEngineTime;
    bool not_in_window_report = IsReport(pdu, kNotInTimeWindows);
    // Example: same boots and latest received 1000. Time 1010 resynchronises. Time 990 is only
    // kept if within 150 s of the estimate, so with an estimate of 1200 it is discarded. A
    // notInTimeWindows report resynchronises whatever it carries, since it is authenticated.
    if (boots > boots_ || (boots == boots_ && time > latest_received_time_) ||
        not_in_window_report) {
      Synchronise(boots, time, now);
    } else if (boots == std::numeric_limits<std::int32_t>::max() || boots < boots_ ||
               time < EstimatedTime(now) - kTimeWindowSeconds) {
      return Discard("outside the time window");
    }
    // After resynchronising, the request can be sent again with the corrected time.
    if (not_in_window_report) return Answer{Answer::Kind::Retry, {}, ""};
    if (pdu.Type == PduType::Report) return tl::unexpected(errors::New(ReportName(pdu)));
    return Answer{Answer::Kind::Pdu, std::move(pdu), ""};
  }

  // Unauthenticated non-reports count as responses only to unauthenticated requests and only from
  // the learnt engine.
  if (pdu.Type != PduType::Report) {
    if (flags & kFlagAuth) return Discard("unauthenticated answer to an authenticated request");
    if (m.Usm.AuthoritativeEngineId != engine_id_) return Discard("wrong engine id");
    return Answer{Answer::Kind::Pdu, std::move(pdu), ""};
  }
  const std::string& reporter = m.Usm.AuthoritativeEngineId;
  // During discovery only the unknownEngineIDs report is expected; it supplies the engine id,
  // boots and time to retry with.
  if (!Discovered()) {
    if (!IsReport(pdu, kUnknownEngineIds)) return tl::unexpected(errors::New(ReportName(pdu)));
    if (reporter.empty()) return tl::unexpected(errors::New("agent sent no engine id"));
    engine_id_ = reporter;
    Synchronise(m.Usm.AuthoritativeEngineBoots, m.Usm.AuthoritativeEngineTime, now);
    return Answer{Answer::Kind::Retry, {}, ""};
  }
  // The agent was replaced or restarted under us (RFC 3414 section 4): what was
  // learnt of its engine no longer holds, and an unauthenticated report's time
  // cannot be trusted, so everything is learnt anew.
  if ((!reporter.empty() && reporter != engine_id_) || IsReport(pdu, kUnknownEngineIds) ||
      IsReport(pdu, kNotInTimeWindows)) {
    *this = UsmSession();
    return Answer{Answer::Kind::Rediscover, {}, ReportName(pdu)};
  }
  // Any other unauthenticated report after discovery ends the request with the report's name.
  return tl::unexpected(errors::New(ReportName(pdu)));
}

}  // namespace snmplib

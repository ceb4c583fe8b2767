// An agent's answer to an SNMPv3 request is hostile: checking and opening it must never
// crash, whatever the session has learnt and whichever security level the request used.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/snmp/usm_session.h"

namespace {

constexpr std::int32_t kMsgId = 1;
constexpr char kEngineId[] = "\x80\x00\x1f\x88\x04zendor-fuzz";

struct Profile {
  bool discovered;
  std::uint8_t flags;
  snmplib::UsmParameters params;
};

const Profile kProfiles[] = {
    {false, snmplib::kFlagReportable, {}},
    {true, snmplib::kFlagReportable, {"public", snmplib::AuthProtocol::NoAuth, "", snmplib::PrivProtocol::NoPriv, ""}},
    {true, snmplib::kFlagAuth | snmplib::kFlagReportable,
     {"auth", snmplib::AuthProtocol::MD5, "authpass1", snmplib::PrivProtocol::NoPriv, ""}},
    {true, snmplib::kFlagAuth | snmplib::kFlagPriv | snmplib::kFlagReportable,
     {"priv", snmplib::AuthProtocol::SHA, "authpass1", snmplib::PrivProtocol::AES, "privpass1"}},
    {true, snmplib::kFlagAuth | snmplib::kFlagPriv | snmplib::kFlagReportable,
     {"des", snmplib::AuthProtocol::SHA256, "authpass1", snmplib::PrivProtocol::DES, "privpass1"}},
    {true, snmplib::kFlagAuth | snmplib::kFlagPriv | snmplib::kFlagReportable,
     {"aes256c", snmplib::AuthProtocol::SHA512, "authpass1", snmplib::PrivProtocol::AES256C, "privpass1"}},
};

snmplib::UsmSession::TimePoint Now() {
  return snmplib::UsmSession::TimePoint(std::chrono::seconds(1'700'000'000));
}

// A session that has learnt the engine id, boots 1 and time 1000 from a discovery report.
snmplib::UsmSession Discovered() {
  snmplib::ScopedPdu scoped;
  scoped.Pdu.Type = snmplib::PduType::Report;
  scoped.Pdu.Variables.push_back(
      {".1.3.6.1.6.3.15.1.1.4.0", snmplib::Asn1BER::Counter32, std::uint32_t{1}});
  snmplib::V3Message report;
  report.MsgId = kMsgId;
  report.Usm.AuthoritativeEngineId = std::string(kEngineId, sizeof kEngineId - 1);
  report.Usm.AuthoritativeEngineBoots = 1;
  report.Usm.AuthoritativeEngineTime = 1000;
  report.MsgData = *snmplib::EncodeScopedPdu(scoped);
  snmplib::UsmSession session;
  auto answer = session.DecodeAnswer(snmplib::EncodeV3Message(report).Bytes, kMsgId,
                                     snmplib::kFlagReportable, {}, Now());
  if (!answer || answer->What != snmplib::Answer::Kind::Retry) __builtin_trap();
  return session;
}

}  // namespace

// The first byte picks the session and security level; the rest is the datagram.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const snmplib::UsmSession discovered = Discovered();
  const Profile& profile = kProfiles[data[0] % std::size(kProfiles)];
  snmplib::UsmSession session = profile.discovered ? discovered : snmplib::UsmSession();
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  (void)session.DecodeAnswer(bytes, kMsgId, profile.flags, profile.params, Now());
  return 0;
}

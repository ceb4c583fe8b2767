/*
 * Adapts an owned engine client to the SNMPGetter interface. The constructor copies the client's
 * settings fields into settings_. Configure writes new values onto the client and then records
 * them; SetHooks moves the packet callbacks onto it. Request methods forward to the client and
 * return its task, except GetBulkInto, which copies the reply's PDU into the caller's packet.
 */
#include "snmp/client/live_getter.h"

#include "lib/kit/runtime/task.h"
#include "lib/snmp/client_reply.h"
#include "lib/snmp/pdu_view.h"

namespace zendor::snmp::client {

LiveSNMPGetter::LiveSNMPGetter(std::unique_ptr<snmplib::Client> client)
    : client_(std::move(client)),
      settings_{client_->Version, client_->Community, client_->ContextName, client_->MaxOids,
                client_->MaxRepetitions, client_->Retries, client_->Timeout} {}

// Sets every client field before storing the settings, so Settings() afterwards matches what the
// client will use.
void LiveSNMPGetter::Configure(GetterSettings settings) {
  client_->Version = settings.Version;
  client_->Community = settings.Community;
  client_->ContextName = settings.ContextName;
  client_->MaxOids = settings.MaxOIDs;
  client_->MaxRepetitions = settings.MaxRepetitions;
  client_->Retries = settings.Retries;
  client_->Timeout = settings.Timeout;
  // Moved only after the fields above have been read from settings.
  settings_ = std::move(settings);
}

void LiveSNMPGetter::SetHooks(PacketHooks hooks) {
  client_->OnSent = std::move(hooks.OnSent);
  client_->OnReceived = std::move(hooks.OnReceived);
  client_->OnRetry = std::move(hooks.OnRetry);
}

SNMPGetter::Task<SNMPGetter::Error> LiveSNMPGetter::BulkWalk(std::string oid,
                                                              snmplib::WalkFunc collector) {
  return client_->BulkWalk(std::move(oid), std::move(collector));
}

SNMPGetter::Task<SNMPGetter::Bindings> LiveSNMPGetter::BulkWalkAll(std::string oid) {
  return client_->BulkWalkAll(std::move(oid));
}

SNMPGetter::Task<SNMPGetter::Packet> LiveSNMPGetter::Get(std::vector<std::string> oids) {
  return client_->Get(std::move(oids));
}

SNMPGetter::Task<SNMPGetter::Packet> LiveSNMPGetter::GetBulk(std::vector<std::string> oids,
                                                             std::uint8_t non_repeaters,
                                                             std::uint32_t max_repetitions) {
  return client_->GetBulk(std::move(oids), non_repeaters, max_repetitions);
}

SNMPGetter::Task<SNMPGetter::Error> LiveSNMPGetter::GetBulkInto(std::vector<std::string> oids,
                                                                 std::uint8_t non_repeaters,
                                                                 std::uint32_t max_repetitions,
                                                                 snmplib::Pdu& packet) {
  // The datagram and its bindings are not kept between requests: idle
  // devices hold no answer.
  snmplib::Client::Reply reply;
  auto send = client_->GetBulkInto(std::move(oids), non_repeaters, max_repetitions, reply);
  Error err = co_await std::move(send);
  // On error the caller's packet is left as it was.
  if (err) co_return err;
  // Copied out while reply, a local of this coroutine, still exists.
  snmplib::AssignPdu(reply.Message.Pdu, packet);
  co_return Error();
}

SNMPGetter::Task<SNMPGetter::Error> LiveSNMPGetter::Walk(std::string oid,
                                                          snmplib::WalkFunc collector) {
  return client_->Walk(std::move(oid), std::move(collector));
}

SNMPGetter::Task<SNMPGetter::Bindings> LiveSNMPGetter::WalkAll(std::string oid) {
  return client_->WalkAll(std::move(oid));
}

std::unique_ptr<LiveSNMPGetter> NewLiveSNMPGetter(std::unique_ptr<snmplib::Client> client) {
  return std::make_unique<LiveSNMPGetter>(std::move(client));
}

}  // namespace zendor::snmp::client

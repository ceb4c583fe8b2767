#pragma once

#include <memory>

#include "lib/snmp/client.h"
#include "snmp/getter.h"

namespace zendor::snmp::client {

// An SNMPGetter over a connected engine client, which it owns. Engine errors
// pass through unchanged.
class LiveSNMPGetter : public SNMPGetter {
 public:
  explicit LiveSNMPGetter(std::unique_ptr<snmplib::Client> client);

  Task<Error> BulkWalk(std::string oid, snmplib::WalkFunc collector) override;
  Task<Bindings> BulkWalkAll(std::string oid) override;
  Task<Packet> Get(std::vector<std::string> oids) override;
  Task<Packet> GetBulk(std::vector<std::string> oids, std::uint8_t non_repeaters,
                       std::uint32_t max_repetitions) override;
  Task<Error> GetBulkInto(std::vector<std::string> oids, std::uint8_t non_repeaters,
                          std::uint32_t max_repetitions, snmplib::Pdu& packet) override;

  std::string GetCommunity() const override { return client_->Community; }
  std::string GetContextName() const override { return client_->ContextName; }
  int GetMaxOIDs() const override { return client_->MaxOids; }
  std::uint32_t GetMaxRepetitions() const override { return client_->MaxRepetitions; }
  int GetRetries() const override { return client_->Retries; }
  std::string GetTarget() const override { return client_->Target; }
  std::chrono::nanoseconds GetTimeout() const override { return client_->Timeout; }
  snmplib::Version GetVersion() const override { return client_->Version; }

  void SetCommunity(std::string community) override { client_->Community = std::move(community); }
  void SetContextName(std::string name) override { client_->ContextName = std::move(name); }
  void SetMaxOIDs(int max_oids) override { client_->MaxOids = max_oids; }
  void SetMaxRepetitions(std::uint32_t n) override { client_->MaxRepetitions = n; }
  void SetOnReceived(snmplib::PacketHook hook) override { client_->OnReceived = std::move(hook); }
  void SetOnRetry(snmplib::PacketHook hook) override { client_->OnRetry = std::move(hook); }
  void SetOnSent(snmplib::PacketHook hook) override { client_->OnSent = std::move(hook); }
  void SetRetries(int retries) override { client_->Retries = retries; }
  void SetTimeout(std::chrono::nanoseconds timeout) override { client_->Timeout = timeout; }
  void SetVersion(snmplib::Version version) override { client_->Version = version; }

  Task<Error> Walk(std::string oid, snmplib::WalkFunc collector) override;
  Task<Bindings> WalkAll(std::string oid) override;

 private:
  std::unique_ptr<snmplib::Client> client_;
};

std::unique_ptr<LiveSNMPGetter> NewLiveSNMPGetter(std::unique_ptr<snmplib::Client> client);

}  // namespace zendor::snmp::client

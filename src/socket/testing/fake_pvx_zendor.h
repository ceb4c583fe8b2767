/*
 * Stands in for PVXZendor in tests: each operation looks the device up in the public devices
 * table, refuses unknown devices and switched-off features with an error naming the device, and
 * otherwise answers with fixed or table-driven data. SNMP walks are tracked per device in
 * walking_, so a second walk of a device is refused until the first ends, and a held walk waits
 * until CancelSnmpWalk fires its signal. mu_ guards walking_ and the recorded encodings and walk
 * communities, which tests read back through Encodings, WalkCommunities and Walking; devices,
 * settings and endpoint are read without taking mu_.
 */
#pragma once

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "gnmi/gnmi.pb.h"
#include "lib/kit/runtime/signal.h"
#include "lib/kit/runtime/task.h"
#include "socket/pvx_zendor.h"

namespace zendor::socket::testing {

// The registry's front doors over a table of devices, with the registry's
// own refusals: unknown devices, features switched off, one walk per device.
class FakePVXZendor : public PVXZendor {
 public:
  // One device's switches: each flag set to false makes the matching operation refuse that device
  // with an error naming it.
  struct Device {
    bool snmp = true;
    bool gnmi = true;
    bool metadata = true;
    // The walk's variables; a device with hold set walks nothing until
    // CancelSnmpWalk.
    std::vector<snmplib::Variable> walk;
    bool hold = false;
  };

  std::map<std::string, Device> devices;
  config::SettingsLayers settings;
  config::DiscoControlEndpoint endpoint;

  // Fails when the device has no walk in progress; otherwise fires the signal its walk waits on,
  // which ends a held walk with "snmp walk cancelled". The entry stays until the walk itself
  // removes it.
  kit::errors::Error CancelSnmpWalk(const std::string& device) override {
    std::lock_guard lock(mu_);
    auto it = walking_.find(device);
    if (it == walking_.end()) return kit::errors::New("no remote SNMP walk in progress");
    it->second.Fire();
    return {};
  }

  kit::runtime::Task<kit::errors::Error> SnmpWalk(std::string device, std::string,
                                                  std::optional<config::SNMPOptions> options,
                                                  PduCallback callback) override {
    // The device is checked before anything is registered, so an unknown or snmp-disabled device
    // is refused without ever being marked as walking.
    auto it = devices.find(device);
    if (it == devices.end()) {
      co_return kit::errors::Errorf("snmp walk requested for unknown device {}", device);
    }
    if (!it->second.snmp) {
      co_return kit::errors::Errorf("can't snmp walk device {} (snmp disabled)", device);
    }
    kit::runtime::Signal cancel;
    {
      std::lock_guard lock(mu_);
      // emplace leaves an existing entry alone, so a second walk of a device already walking gets
      // this error and the first walk keeps its signal.
      if (!walking_.emplace(device, cancel).second) {
        co_return kit::errors::New("a remote SNMP walk is already in progress");
      }
      // A community is recorded only for a walk that passed every refusal and carried options, in
      // the order the walks started.
      if (options) walk_communities_.push_back(options->Community);
    }
    kit::errors::Error err;
    // A held walk always ends with the cancel error, so the loop below passes no variable to the
    // callback.
    if (it->second.hold) {
      auto wait = cancel.Wait(kit::runtime::Background());
      co_await std::move(wait);
      err = kit::errors::New("snmp walk cancelled");
    }
    // Variables go to the callback in table order; the first error it returns stops the walk and
    // becomes the walk's result.
    for (const auto& pdu : it->second.walk) {
      if (err) break;
      err = callback(pdu);
    }
    // The entry is removed on every path after registration, so the device can be walked again and
    // Walking reports false.
    std::lock_guard lock(mu_);
    walking_.erase(device);
    co_return err;
  }

  kit::runtime::Task<kit::errors::Result<std::shared_ptr<const ::gnmi::CapabilityResponse>>>
  GnmiCapabilities(kit::runtime::Context, std::string device) override {
    if (auto err = GnmiRefusal(device, "gnmi capabilities requested for unknown device {}")) {
      co_return tl::unexpected(err);
    }
    // The reply is fixed: every device that passes the refusal gets the same version, model and
    // encodings.
    auto response = std::make_shared<::gnmi::CapabilityResponse>();
    response->set_gnmi_version("0.7.0");
    auto* model = response->add_supported_models();
    model->set_name("openconfig-interfaces");
    model->set_organization("OpenConfig working group");
    model->set_version("2.4.3");
    response->add_supported_encodings(::gnmi::JSON_IETF);
    response->add_supported_encodings(::gnmi::PROTO);
    co_return response;
  }

  kit::runtime::Task<kit::errors::Result<GnmiResponses>> GnmiSubscribeOnce(
      kit::runtime::Context, std::string device, std::string, std::string encoding) override {
    if (auto err = GnmiRefusal(device, "gnmi subscribe once requested for unknown device {}")) {
      co_return tl::unexpected(err);
    }
    {
      std::lock_guard lock(mu_);
      // The encoding is recorded only for calls that passed the refusal.
      encodings_.push_back(encoding);
    }
    // Two responses: one notification with an MTU update and a bytes update under a single
    // interface prefix, then the sync marker that closes a subscribe-once exchange.
    auto update = std::make_shared<::gnmi::SubscribeResponse>();
    auto* notification = update->mutable_update();
    notification->set_timestamp(1700000000123456789);
    notification->mutable_prefix()->set_target("r1");
    auto* elem = notification->mutable_prefix()->add_elem();
    elem->set_name("interfaces");
    auto* interface = notification->mutable_prefix()->add_elem();
    interface->set_name("interface");
    (*interface->mutable_key())["name"] = "eth0";
    auto* u = notification->add_update();
    u->mutable_path()->add_elem()->set_name("state");
    u->mutable_path()->add_elem()->set_name("mtu");
    u->mutable_val()->set_uint_val(1500);
    auto* b = notification->add_update();
    b->mutable_path()->add_elem()->set_name("raw");
    b->mutable_val()->set_bytes_val(std::string("\xff\x00\xfe", 3));
    auto sync = std::make_shared<::gnmi::SubscribeResponse>();
    sync->set_sync_response(true);
    co_return GnmiResponses{update, sync};
  }

  kit::runtime::Task<kit::errors::Result<nlohmann::ordered_json>> Inspect(
      config::InspectRequest request) override {
    // The request is echoed back, with devices in request order, so tests can see what reached the
    // registry; this never fails.
    nlohmann::ordered_json out;
    out["system_only"] = request.SystemOnly;
    out["devices"] = nlohmann::ordered_json::array();
    for (const auto& device : request.Devices) {
      out["devices"].push_back({{"name", device.Device}, {"metrics", device.FetchMetrics}});
    }
    out["note"] = inspect_note;
    co_return out;
  }

  kit::errors::Error PollLegacyMetadata(const std::string& device) override {
    auto it = devices.find(device);
    if (it == devices.end()) {
      return kit::errors::Errorf("poll legacy metadata requested for unknown device {}", device);
    }
    if (!it->second.metadata) {
      return kit::errors::Errorf(
          "can't poll legacy metadata for device {} (metadata polling disabled)", device);
    }
    return {};
  }

  kit::errors::Error EnableSNMPRawMetrics(const std::vector<std::string>&) override {
    // Always refuses, whatever devices are named.
    return kit::errors::New("SNMP verbose logging is on for all devices and can't be switched off");
  }

  config::SettingsLayers Settings() const override { return settings; }
  config::DiscoControlEndpoint DiscoStatusEndpoint() const override { return endpoint; }

  std::vector<std::string> Encodings() {
    std::lock_guard lock(mu_);
    return encodings_;
  }
  std::vector<std::string> WalkCommunities() {
    std::lock_guard lock(mu_);
    return walk_communities_;
  }
  bool Walking(const std::string& device) {
    std::lock_guard lock(mu_);
    return walking_.count(device) > 0;
  }

  // Text the inspect document carries, to show how replies hold it.
  std::string inspect_note = "ok";

 private:
  // Shared by both gNMI operations: unknown takes the device name as its one argument, while a
  // device with gnmi off gets the same disabled message from either operation.
  kit::errors::Error GnmiRefusal(const std::string& device,
                                 fmt::format_string<const std::string&> unknown) {
    auto it = devices.find(device);
    if (it == devices.end()) return kit::errors::Errorf(unknown, device);
    if (!it->second.gnmi) {
      return kit::errors::Errorf("can't gnmi subscribe once device {} (gnmi disabled)", device);
    }
    return {};
  }

  std::mutex mu_;
  std::map<std::string, kit::runtime::Signal> walking_;
  std::vector<std::string> encodings_;
  std::vector<std::string> walk_communities_;
};

}  // namespace zendor::socket::testing

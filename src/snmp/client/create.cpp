#include "snmp/client/create.h"

namespace zendor::snmp::client {

namespace errors = kit::errors;

namespace {

client_config::Config ConfigFromSettings(const config::SnmpClientSettings& settings,
                          std::string credentialName) {
  client_config::Config out;
  out.Version = settings.Version;
  out.Host = settings.Host;
  out.Port = settings.Port;
  out.Transport = settings.Transport;
  out.Community = settings.Community;
  if (settings.Security) {
    const config::SnmpSecurity& security = *settings.Security;
    client_config::Security converted;
    converted.Username = security.Username;
    if (security.Authentication) {
      converted.Authentication =
          client_config::AuthenticationSettings{security.Authentication->Protocol, security.Authentication->Password};
    }
    if (security.Privacy) {
      converted.Privacy = client_config::PrivacySettings{security.Privacy->Protocol, security.Privacy->Password};
    }
    converted.ContextName = security.ContextName;
    out.Security = std::move(converted);
  }
  out.CredentialName = std::move(credentialName);
  out.Timeout = settings.Timeout;
  out.Retries = settings.Retries;
  out.Workers = settings.Workers;
  out.MaxOids = settings.MaxOids;
  out.MaxRepetitions = settings.MaxRepetitions;
  out.NonRepeaters = settings.NonRepeaters;
  return out;
}

}  // namespace

kit::runtime::Task<errors::Result<std::shared_ptr<Pool>>> CreateSNMPClient(
    kit::runtime::Context ctx, const config::Device& device, const config::SNMPOptions* options,
    std::shared_ptr<metrics::ProbeMetricsUpdates> metrics, std::string overrideRole,
    logger::Logger log) {
  static const LiveSNMPClientCreator creator;
  errors::Result<config::SnmpClientSettings> settings;
  std::string credentialName = device.Config.Snmp->CredentialName;
  if (options == nullptr) {
    settings = device.SnmpClientConfig();
  } else {
    auto block = config::CloneSnmpSettingsWithSnmpOptions(*device.Config.Snmp, options);
    if (!block) co_return tl::unexpected(block.error());
    config::Device copy;
    copy.Name = device.Name;
    copy.Host = device.Host;
    credentialName = block->CredentialName;
    copy.Config.Snmp = std::move(*block);
    settings = copy.SnmpClientConfig();
  }
  if (!settings) co_return tl::unexpected(settings.error());
  client_config::Config config = ConfigFromSettings(*settings, std::move(credentialName));
  config.Logger = std::move(log);
  auto pool = NewPool(std::move(ctx), std::move(config), creator, kit::runtime::RealClock(),
                      std::move(metrics), device.Name, std::move(overrideRole));
  auto made = co_await std::move(pool);
  co_return made;
}

}  // namespace zendor::snmp::client

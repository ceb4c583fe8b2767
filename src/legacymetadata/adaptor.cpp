#include "legacymetadata/adaptor.h"

#include <charconv>

#include "common/simulated_data.h"
#include "config/device.h"
#include "legacymetadata/api/interface_source.h"
#include "legacymetadata/api/writer.h"
#include "legacymetadata/backend/endpoint.h"
#include "lib/kit/env/env.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "logger/process.h"
#include "snmp/client/live_getter.h"
#include "snmp/snmprec/static_getter.h"

namespace zendor::legacymetadata {

namespace errors = kit::errors;
namespace runtime = kit::runtime;

namespace {

constexpr std::string_view kTagsPath = "/api/internal/company/COMPANY_ID/device/DEVICE_ID/tags";

errors::Result<std::int64_t> ParseDecimal(const std::string& text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    return tl::unexpected(errors::Errorf("parsing \"{}\": value out of range", text));
  }
  if (ec != std::errc() || end != text.data() + text.size()) {
    return tl::unexpected(errors::Errorf("parsing \"{}\": invalid syntax", text));
  }
  return value;
}

// The upload task's body; owns what it uses.
runtime::Task<void> RunUploads(runtime::Context ctx, std::shared_ptr<const api::Writer> writer,
                               api::APIQueue queue, std::string url_template) {
  auto uploads = writer->AsyncWriter(ctx, queue, url_template, runtime::RealClock());
  co_await std::move(uploads);
}

runtime::Task<errors::Result<std::unique_ptr<snmp::SNMPGetter>>> MakeGetter(
    runtime::Context ctx, const snmp::client_config::Config& settings,
    const common::DeviceSimulatedData* simulated_data) {
  if (simulated_data != nullptr && !simulated_data->Snmp->empty()) {
    co_return snmp::snmprec::NewStaticSNMPGetter(simulated_data->Snmp, settings);
  }
  std::unique_ptr<snmplib::Client> client =
      settings.MakeSNMPClient(ctx, logger::ModuleLogger(logger::Module::Snmp));
  auto connect = client->Connect();
  errors::Error err = co_await std::move(connect);
  if (err) co_return tl::unexpected(errors::Wrap(err, "failed to connect SNMP client"));
  co_return snmp::client::NewLiveSNMPGetter(std::move(client));
}

}  // namespace

std::chrono::nanoseconds PollInterval(const config::LegacyMetadata& settings) {
  if (settings.PollingInterval > std::chrono::nanoseconds::zero()) return settings.PollingInterval;
  return settings.IsStandaloneEnabled() ? std::chrono::hours(6) : std::chrono::hours(3);
}

runtime::Task<errors::Result<std::shared_ptr<metadata::Poller>>> Start(
    runtime::Context ctx, const config::Device& cfg, std::string api_email,
    kit::secret::Secret api_token, std::shared_ptr<group_populator::GroupPopulator> group_populator,
    const common::DeviceSimulatedData* simulated_data, bool added_at_runtime,
    logger::Logger device_log) {
  const std::string company_text = kit::env::Get("TARVIX_COMPANY_ID").value_or("");
  if (company_text.empty()) {
    co_return tl::unexpected(
        errors::New("legacyMetadata source requires TARVIX_COMPANY_ID in environment"));
  }
  auto company_id = ParseDecimal(company_text);
  if (!company_id) {
    co_return tl::unexpected(errors::Errorf("Error parsing TARVIX_COMPANY_ID value {} as integer: {}",
                                            company_text, company_id.error()));
  }
  auto device_id = ParseDecimal(cfg.DeviceId);
  if (!device_id) {
    co_return tl::unexpected(errors::Errorf("Error parsing device id value {} as integer: {}",
                                            cfg.DeviceId, device_id.error()));
  }
  const zendorlog::Logger log = zendorlog::New(std::move(device_log));
  auto settings = cfg.SnmpClientConfig();
  if (!settings) co_return tl::unexpected(errors::Wrap(settings.error(), "failed to create SNMP client"));
  auto make_getter = MakeGetter(ctx, *settings, simulated_data);
  errors::Result<std::unique_ptr<snmp::SNMPGetter>> getter = co_await std::move(make_getter);
  if (!getter) co_return tl::unexpected(getter.error());

  const std::string url_template = backend::APIBaseURL() + std::string(kTagsPath);
  auto writer = std::make_shared<const api::Writer>(log, *company_id,
                                                    static_cast<std::uint32_t>(*device_id),
                                                    std::move(api_email), std::move(api_token), "");
  auto source = std::make_shared<const api::InterfaceSource>(writer->NewInterfaceSource(url_template));
  api::APIQueue queue(api::kAPIQueueCapacity);
  runtime::StartLabeledTask(ctx, {{"role", "legacymetadata-apiwriter"}, {"origin", "adaptor.Start"}},
                            [writer, queue, url_template](runtime::Context ctx) {
                              return RunUploads(std::move(ctx), writer, queue, url_template + "/");
                            });

  const config::LegacyMetadata settings_block =
      cfg.Config.LegacyMetadata.value_or(config::DefaultLegacyMetadataSettings());
  auto poller = metadata::NewPoller(metadata::PollerConfig{
      .Log = log,
      .CompanyID = *company_id,
      .DeviceID = *device_id,
      .DeviceName = cfg.Name,
      .IsCopyInterfaceMetadataFromLogical = settings_block.CopyInterfaceMetadataLogical,
      .IsForceHuawei16BitFix = settings_block.ForceHuawei16BitFix,
      .InterfaceMetadataComparison = settings_block.InterfaceMetadataComparison,
      .Server = std::move(*getter),
      .IfSource = std::move(source),
      .ApiChan = queue,
      .GroupPopulator = std::move(group_populator),
  });
  poller->StartLoop(ctx, PollInterval(settings_block), added_at_runtime);
  co_return poller;
}

}  // namespace zendor::legacymetadata

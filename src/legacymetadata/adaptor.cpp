/*
 * Starts one device's interface-metadata collector. Start first reads the company id from the
 * environment and the device id from the config. It then gets an SNMP getter, either from a replay
 * function or by connecting a live client, and StartCollector builds the API writer, launches its
 * upload task and starts the poller's loop. The upload task and the poller share one bounded
 * request queue, and both run under the context given to Start, so cancelling that context ends
 * them. Identity, settings and connect errors are returned before any task starts.
 */
#include "legacymetadata/adaptor.h"

#include <charconv>
#include <limits>

#include "config/device.h"
#include "legacymetadata/api/interface_source.h"
#include "legacymetadata/api/writer.h"
#include "legacymetadata/backend/endpoint.h"
#include "lib/kit/env/env.h"
#include "lib/kit/gotext/quote.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "logger/process.h"
#include "snmp/client/live_getter.h"

namespace zendor::legacymetadata {

namespace errors = kit::errors;
namespace runtime = kit::runtime;

namespace {

constexpr std::string_view kTagsPath = "/api/internal/company/COMPANY_ID/device/DEVICE_ID/tags";

// Accepts only a whole decimal with an optional minus. from_chars rejects a leading '+' or a
// space, and the end check rejects trailing text. So "12a" stops at 'a' and fails as invalid
// syntax, and "" fails because it has no digits.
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
  // The coroutine's parameters are copies held in its own frame, so writer, queue and template
  // stay alive for as long as the upload loop runs, even after StartCollector has returned.
  auto uploads = writer->AsyncWriter(ctx, queue, url_template, runtime::RealClock());
  co_await std::move(uploads);
}

runtime::Task<errors::Result<std::unique_ptr<snmp::SNMPGetter>>> ConnectLive(
    runtime::BlockingPool& lookups, runtime::Context ctx,
    const config::snmp_client::Config& settings) {
  std::unique_ptr<snmplib::Client> client =
      settings.MakeSNMPClient(lookups, ctx, logger::ModuleLogger(logger::Module::Snmp));
  // If the connect fails, the error is wrapped and returned, the client is destroyed with the
  // frame, and no getter is made.
  auto connect = client->Connect();
  errors::Error err = co_await std::move(connect);
  if (err) co_return tl::unexpected(errors::Wrap(err, "failed to connect SNMP client"));
  co_return snmp::client::NewLiveSNMPGetter(std::move(client));
}

}  // namespace

std::chrono::nanoseconds PollInterval(const config::LegacyMetadata& settings) {
  // Zero and negative settings both fall back to the defaults; for example, -5 minutes gives 3
  // hours unless standalone is enabled.
  if (settings.PollingInterval > std::chrono::nanoseconds::zero()) return settings.PollingInterval;
  return settings.IsStandaloneEnabled() ? std::chrono::hours(6) : std::chrono::hours(3);
}

namespace {

struct Identity {
  std::int64_t company_id;
  std::int64_t device_id;
};

errors::Result<Identity> ReadIdentity(const config::Device& cfg) {
  const std::string company_text = kit::env::Get("TARVIX_COMPANY_ID").value_or("");
  // An unset variable and an empty one give the same error, since value_or turns the unset case
  // into an empty string.
  if (company_text.empty()) {
    return tl::unexpected(
        errors::New("legacyMetadata source requires TARVIX_COMPANY_ID in environment"));
  }
  auto company_id = ParseDecimal(company_text);
  if (!company_id) {
    return tl::unexpected(errors::Errorf("Error parsing TARVIX_COMPANY_ID value {} as integer: {}",
                                         company_text, company_id.error()));
  }
  auto device_id = ParseDecimal(cfg.DeviceId);
  if (!device_id) {
    return tl::unexpected(errors::Errorf("Error parsing device id value {} as integer: {}",
                                         cfg.DeviceId, device_id.error()));
  }
  // The backend's ids are unsigned 32-bit: a wider one would wrap onto
  // another device's interfaces.
  if (*device_id < 0 || *device_id > std::numeric_limits<std::uint32_t>::max()) {
    return tl::unexpected(errors::Errorf("device {}: device id {} is outside 0..{}",
                                         kit::gotext::Quote(cfg.Name), cfg.DeviceId,
                                         std::numeric_limits<std::uint32_t>::max()));
  }
  return Identity{*company_id, *device_id};
}

// Starts the upload task and the poll loop over a ready getter.
std::shared_ptr<metadata::Poller> StartCollector(
    const runtime::Context& ctx, runtime::BlockingPool& calls, const config::Device& cfg,
    const Identity& identity, const zendorlog::Logger& log, std::string api_email,
    kit::secret::Secret api_token, std::shared_ptr<group_populator::GroupPopulator> group_populator,
    std::unique_ptr<snmp::SNMPGetter> getter, bool added_at_runtime) {
  // The writer and the interface source both get the template with its COMPANY_ID and DEVICE_ID
  // parts as written; only the upload task gets it with a trailing slash added.
  const std::string url_template = backend::APIBaseURL() + std::string(kTagsPath);
  // The narrowing cast stays in range because ReadIdentity already rejected ids outside
  // 0..4294967295.
  auto writer = std::make_shared<const api::Writer>(calls, log, identity.company_id,
                                                    static_cast<std::uint32_t>(identity.device_id),
                                                    std::move(api_email), std::move(api_token), "");
  auto source = std::make_shared<const api::InterfaceSource>(writer->NewInterfaceSource(url_template));
  // kAPIQueueCapacity bounds how many uploads can wait. The same queue is captured by the upload
  // task and passed to the poller as ApiChan.
  api::APIQueue queue(api::kAPIQueueCapacity);
  runtime::StartLabeledTask(ctx, {{"role", "legacymetadata-apiwriter"}, {"origin", "adaptor.Start"}},
                            [writer, queue, url_template](runtime::Context ctx) {
                              return RunUploads(std::move(ctx), writer, queue, url_template + "/");
                            });

  // A device without its own legacy_metadata block uses the default settings.
  const config::LegacyMetadata settings =
      cfg.Config.LegacyMetadata.value_or(config::DefaultLegacyMetadataSettings());
  auto poller = metadata::NewPoller(metadata::PollerConfig{
      .Log = log,
      .CompanyID = identity.company_id,
      .DeviceID = identity.device_id,
      .DeviceName = cfg.Name,
      .IsCopyInterfaceMetadataFromLogical = settings.CopyInterfaceMetadataLogical,
      .IsForceHuawei16BitFix = settings.ForceHuawei16BitFix,
      .InterfaceMetadataComparison = settings.InterfaceMetadataComparison,
      .Server = std::move(getter),
      .IfSource = std::move(source),
      .ApiChan = queue,
      .GroupPopulator = std::move(group_populator),
  });
  // The loop runs under the device context, so cancelling ctx stops it along with the upload task.
  poller->StartLoop(ctx, PollInterval(settings), added_at_runtime);
  return poller;
}

}  // namespace

runtime::Task<errors::Result<std::shared_ptr<metadata::Poller>>> Start(
    runtime::Context ctx, runtime::BlockingPool& calls, runtime::BlockingPool& lookups,
    const config::Device& cfg, std::string api_email, kit::secret::Secret api_token,
    std::shared_ptr<group_populator::GroupPopulator> group_populator, ReplayingGetter replay,
    bool added_at_runtime, logger::Logger device_log) {
  const errors::Result<Identity> identity = ReadIdentity(cfg);
  // Identity is checked first, so a misconfigured device starts no task and opens no SNMP
  // connection.
  if (!identity) co_return tl::unexpected(identity.error());
  const zendorlog::Logger log = zendorlog::New(std::move(device_log));
  auto settings = cfg.SnmpClientConfig();
  if (!settings) co_return tl::unexpected(errors::Wrap(settings.error(), "failed to create SNMP client"));
  errors::Result<std::unique_ptr<snmp::SNMPGetter>> getter;
  // A replay getter is used as it is returned: there is no connect step and no error path.
  if (replay) {
    getter = replay(*settings);
  } else {
    auto connect = ConnectLive(lookups, ctx, *settings);
    getter = co_await std::move(connect);
    if (!getter) co_return tl::unexpected(getter.error());
  }
  co_return StartCollector(ctx, calls, cfg, *identity, log, std::move(api_email),
                           std::move(api_token), std::move(group_populator), std::move(*getter),
                           added_at_runtime);
}

}  // namespace zendor::legacymetadata

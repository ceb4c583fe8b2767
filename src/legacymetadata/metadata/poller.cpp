/*
 * Runs a device's poll loop and the steps of each poll. StartLoop starts a labelled task that
 * holds a shared reference to the poller. Its Loop waits on the ticker, on poll-now requests and
 * on cancellation, and runs one PollInterfaces at a time. A poll downloads the backend's list,
 * walks the device over SNMP, re-keying interfaces for Huawei when that is forced or required, and
 * filters the walk against the download. It attaches the system group until one has been read and
 * passes the difference to SendInterfaceData. Every step's error is logged and ends only that
 * poll; the loop goes on.
 */
#include "legacymetadata/metadata/poller.h"

#include <optional>

#include "legacymetadata/api/send_interface_data.h"
#include "legacymetadata/metadata/device_metadata.h"
#include "legacymetadata/metadata/poll_ticker.h"
#include "lib/kit/gotext/duration.h"
#include "lib/kit/runtime/select.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"

namespace zendor::legacymetadata::metadata {

namespace errors = kit::errors;
namespace runtime = kit::runtime;

namespace {

constexpr std::string_view kLegacyPrefix = "[Legacy Metadata]";

// The configured comparison is parsed first. For kNoSpacesCompany it is replaced by no_spaces
// whatever the setting says, and the mode chosen is logged once per poller.
InterfaceMetadataComparison ChooseComparison(const PollerConfig& cfg) {
  InterfaceMetadataComparison mode = ParseComparison(cfg.Log, cfg.InterfaceMetadataComparison);
  if (cfg.CompanyID == kNoSpacesCompany) {
    mode = InterfaceMetadataComparison::MatcherNoSpaces;
    cfg.Log.Infof(kLegacyPrefix, "comparison of company {} is fixed to no_spaces", cfg.CompanyID);
  }
  if (cfg.IsForceHuawei16BitFix) {
    cfg.Log.Infof(kLegacyPrefix, "new Poller with comparison {} and forced Huawei 16-bit fix",
                  ToString(mode));
  } else {
    cfg.Log.Infof(kLegacyPrefix, "new Poller with comparison {}", ToString(mode));
  }
  return mode;
}

}  // namespace

// Members are initialised in their declared order. cfg.Log is copied rather than moved, so the
// later initialisers can still use it. cfg.Clock is dereferenced and must not be null.
Poller::Poller(PollerConfig cfg)
    : log_(cfg.Log),
      server_(std::move(cfg.Server)),
      device_name_(cfg.DeviceName),
      if_source_(std::move(cfg.IfSource)),
      api_chan_(cfg.ApiChan),
      group_populator_(std::move(cfg.GroupPopulator)),
      interface_metadata_(cfg.Log, cfg.CompanyID, cfg.IsCopyInterfaceMetadataFromLogical,
                          cfg.IsForceHuawei16BitFix, *cfg.Clock),
      comparer_(cfg.Log, cfg.CompanyID, cfg.DeviceID, ChooseComparison(cfg)),
      clock_(*cfg.Clock) {}

// The poller must be owned by a shared_ptr, because StartLoop calls shared_from_this.
std::shared_ptr<Poller> NewPoller(PollerConfig cfg) {
  return std::make_shared<Poller>(std::move(cfg));
}

void Poller::StartLoop(runtime::Context ctx, std::chrono::nanoseconds interval,
                       bool added_at_runtime) {
  runtime::StartLabeledTask(
      std::move(ctx),
      {{"role", "legacy-poller-loop"},
       {"device", device_name_},
       {"origin", "legacymetadata.poll.NewPoller"}},
      [self = shared_from_this(), interval, added_at_runtime](runtime::Context ctx) {
        return self->Loop(std::move(ctx), interval, added_at_runtime);
      });
}

void Poller::PollNow() {
  // poll_now_ holds one request. While one is waiting, TrySend fails and this request is dropped
  // with only a log line.
  if (!poll_now_.TrySend(std::monostate{})) {
    log_.Errorf(kInterfacePrefix, "can't poll immediately for {}, PollNow channel full",
                device_name_);
  }
}

runtime::Task<void> Poller::Loop(runtime::Context ctx, std::chrono::nanoseconds interval,
                                 bool added_at_runtime) {
  // The ticker shares ctx, so it stops together with the loop.
  const PollTicker ticker = NewPollTicker(ctx, clock_, interval, added_at_runtime, device_name_);
  log_.Infof(kLegacyPrefix, "legacy poller of {} started, interval {}", device_name_,
             kit::gotext::FormatDuration(interval));
  while (true) {
    // A tick and a request pending together are two polls: the select takes
    // one of them and leaves the other for the next turn.
    std::optional<TimePoint> tick;
    std::optional<std::monostate> requested;
    runtime::Select select;
    // The index of the cancellation case is kept so that the case that fired can be recognised.
    const std::size_t stopped = select.Done(ctx);
    select.Receive(ticker.C(), tick);
    select.Receive(poll_now_, requested);
    auto wait = select.Wait();
    // Whichever of the tick or the request fired, a full poll runs. The received values themselves
    // are not used.
    const std::size_t fired = co_await std::move(wait);
    if (fired == stopped) break;
    log_.Infof(kLegacyPrefix, "poll run for device {}", device_name_);
    // The poll's error is not checked here, because PollInterfaces has already logged each
    // failure. The next wait begins only after this poll ends.
    auto poll = PollInterfaces(ctx);
    co_await std::move(poll);
  }
  log_.Infof(kLegacyPrefix, "legacy poller of {} stopped", device_name_);
}

runtime::Task<errors::Error> Poller::PollInterfaces(runtime::Context ctx) {
  auto download = if_source_->GetCurrentInterfaces(ctx);
  errors::Result<api::DeviceData> old = co_await std::move(download);
  // If the download fails, the walk is skipped: there is nothing to compare against.
  if (!old) {
    log_.Errorf(kLegacyPrefix, "Issue getting SNMP getting old interfaces -- {}", old.error());
    co_return old.error();
  }
  log_.Infof(kInterfacePrefix, "start polling");
  // old lives in this coroutine's frame, so the reference stays valid across the await.
  auto poll = PollSNMPMetadata(*old);
  errors::Result<api::DeviceData> difference = co_await std::move(poll);
  if (!difference) {
    log_.Warnf(kInterfacePrefix, "poll failure: {}", difference.error());
    co_return difference.error();
  }
  // Gives up once the device stops: its upload task no longer drains the queue.
  auto send = api::SendInterfaceData(ctx, "SNMP", std::move(*difference), api_chan_,
                                     group_populator_, log_, kInterfacePrefix);
  errors::Error err = co_await std::move(send);
  if (err) log_.Warnf(kInterfacePrefix, "failed to send interface metadata: {}", err);
  co_return err;
}

runtime::Task<errors::Result<api::DeviceData>> Poller::PollSNMPMetadata(
    const api::DeviceData& last_run_data) {
  auto walk = WalkDevice();
  errors::Result<api::DeviceData> record = co_await std::move(walk);
  // A walk error passes through unchanged and leaves the system-group flag as it was.
  if (!record) co_return record;
  api::DeviceData difference = comparer_.FilterDeviceData(*record, last_run_data);
  log_.Infof(kInterfacePrefix, "Interface Filter -- {} interfaces new/changed, {} deleted",
             difference.InterfaceData.size(), difference.InterfaceDataDeleted.size());
  // Only polls before the first successful read carry the system group. Later differences omit it.
  if (!got_device_metadata_) {
    auto attach = AttachDeviceMetadata(difference);
    errors::Error err = co_await std::move(attach);
    if (err) co_return tl::unexpected(err);
  }
  co_return difference;
}

runtime::Task<errors::Result<api::DeviceData>> Poller::WalkDevice() {
  auto walk = interface_metadata_.Poll(*server_);
  errors::Result<PollResult> polled = co_await std::move(walk);
  if (!polled) co_return tl::unexpected(polled.error());
  // An empty walk is treated as a failure rather than as a device with no interfaces, so it cannot
  // produce deletions of every interface.
  if (polled->Interfaces.empty()) {
    const errors::Error err = errors::New("zero interfaces found");
    log_.Errorf(kInterfacePrefix, "SNMP: Error polling metadata: {}", err);
    co_return tl::unexpected(err);
  }
  api::DeviceData record = api::NewDeviceData();
  record.Manufacturer = polled->Manufacturer;
  record.InterfaceData = std::move(polled->Interfaces);

  // Re-keyed before the comparison, so that keys and indexes of the upload
  // agree with each other and with the backend's list.
  const bool forced = interface_metadata_.ForceHuawei16BitFix();
  const bool required = IsHuawei16BitFixRequired(record.Manufacturer);
  // The fix runs when either the configuration forces it or the manufacturer string requires it.
  // The error names both flags.
  if (forced || required) {
    auto fix = UpdateHuaweiMetadataTo16Bit(*server_, record, log_);
    errors::Error err = co_await std::move(fix);
    if (err) {
      co_return tl::unexpected(errors::Errorf(
          "error applying huawei 16-bit fix (forced:{}, required:{}): {}", forced, required, err));
    }
  }
  co_return record;
}

runtime::Task<errors::Error> Poller::AttachDeviceMetadata(api::DeviceData& difference) {
  auto read = GetDeviceMetadata(log_, *server_);
  errors::Result<std::optional<api::DeviceMetricsMetadata>> system = co_await std::move(read);
  // A read error fails the whole poll, including the interface difference already computed.
  if (!system) co_return system.error();
  // Nothing read: the next poll asks again.
  if (*system && !(*system)->Empty()) {
    difference.DeviceMetricsMetadata = **system;
    got_device_metadata_ = true;
  }
  co_return errors::Error();
}

}  // namespace zendor::legacymetadata::metadata

/*
 * Implements PVXServer's gRPC calls, each answered in one of three ways: at once through
 * capability::AnswerUnary; by a coroutine through ServeUnary; or by a job started with RunJob. An
 * async job's id comes from async_results_ and is returned at once, and GetAsyncResult later reads
 * the stored result in chunks by that id. A discovery goes through StartDiscovery, which registers
 * it in discoveries_ by id under cancels_mu_ and sends it on new_start_discovery_reqs_.
 * ConsumeDiscoveryRequests, started by Start, receives it and runs it; the run or CancelDiscovery
 * then removes the entry. zendor_ and prober_ are only assigned in Start, which the calls that use
 * them rely on.
 */
#include "socket/pvx_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>

#include "capability/process_profiles.h"
#include "capability/set_log_level.h"
#include "capability/unary_call.h"
#include "disco/poller.h"
#include "gnmi/gnmi.pb.h"
#include "lib/kit/base64/base64.h"
#include "lib/kit/gotext/quote.h"
#include "lib/kit/runtime/compute.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "logger/process.h"
#include "snmp/snmprec_record.h"
#include "socket/discovery_request.h"
#include "socket/discovery_run.h"
#include "socket/gnmi_format.h"
#include "socket/test_connection.h"
#include "socket/text_codec.h"

namespace zendor::socket {
namespace {

namespace errors = kit::errors;
namespace runtime = kit::runtime;
namespace pb = tarvix::dravin::proxy::v202312;
using capability::ServeUnary;
using Clock = runtime::Clock;

// Prefix of StartDiscovery's answers and log lines that name a request id.
constexpr char kRequestIdText[] = "discovery request id";

// Errors matching DeadlineExceeded or Canceled under errors::Is keep their gRPC meaning, and every
// other error becomes UNKNOWN. Deadline is tested first, so an error matching both reports
// DEADLINE_EXCEEDED. An empty error gives OK.
grpc::Status StatusOf(const errors::Error& err) {
  if (!err) return grpc::Status::OK;
  if (errors::Is(err, runtime::DeadlineExceeded)) {
    return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, err.Message());
  }
  if (errors::Is(err, runtime::Canceled)) {
    return grpc::Status(grpc::StatusCode::CANCELLED, err.Message());
  }
  return grpc::Status(grpc::StatusCode::UNKNOWN, err.Message());
}

// A request refused as given: the caller must change it, not retry it.
grpc::Status Refused(const errors::Error& err) {
  // Unlike StatusOf, the error's kind is not examined: even a deadline error becomes
  // INVALID_ARGUMENT here.
  return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, err.Message());
}

// Serves both pb::InspectRequest and pb::InspectAsyncRequest, which share system_only and a
// devices list whose entries have device and fetch_metrics.
template <class Request>
config::InspectRequest ToInspectRequest(const Request& request) {
  config::InspectRequest out;
  out.SystemOnly = request.system_only();
  for (const auto& device : request.devices()) {
    out.Devices.push_back(config::InspectableDevice{device.device(), device.fetch_metrics()});
  }
  return out;
}

// present comes from the caller's has_options() check, because the protobuf accessor gives a
// default message even when the field is unset; absence maps to nullopt, not to empty options.
std::optional<config::SNMPOptions> ToSnmpOptions(bool present, const pb::SNMPOptions& options) {
  if (!present) return std::nullopt;
  config::SNMPOptions out;
  out.Version = options.version();
  out.Community = options.community();
  out.Username = options.username();
  // Authentication and privacy are set only when their sub-messages are present, and only their
  // text type is copied; ToConnectionTest also falls back to the protocol enumeration.
  if (options.has_authentication()) {
    out.Authentication = config::SNMPOptions::Auth{options.authentication().password(),
                                                   options.authentication().authentication_type()};
  }
  if (options.has_privacy()) {
    out.Privacy =
        config::SNMPOptions::Priv{options.privacy().password(), options.privacy().privacy_type()};
  }
  out.Port = options.port();
  out.ContextName = options.context_name();
  return out;
}

// The protocol name of a connection test: the text when given, else the
// enumeration value's last word in lower case.
std::string LowerLastWord(const std::string& name) {
  // With no underscore, rfind gives npos and npos + 1 wraps to 0, so the whole name is kept:
  // "FOO_BAR" gives "bar" and "PLAIN" gives "plain".
  std::string word = name.substr(name.rfind('_') + 1);
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return word;
}

// Without snmp_options only the address and timeout are filled; every SNMP field keeps its
// default.
TestConnectionRequest ToConnectionTest(const pb::TestConnectionRequest& request) {
  TestConnectionRequest out;
  out.snmp_ip = request.snmp_ip();
  out.timeout = request.timeout();
  if (!request.has_snmp_options()) return out;
  const pb::SNMPOptions& options = request.snmp_options();
  out.version = options.version();
  out.community = options.community();
  out.port = options.port();
  out.username = options.username();
  if (options.has_authentication()) {
    const auto& auth = options.authentication();
    // A non-empty authentication_type wins; only an empty one falls back to the name of the
    // protocol enumeration value.
    out.auth_protocol = !auth.authentication_type().empty()
                            ? auth.authentication_type()
                            : LowerLastWord(pb::SNMPv3AuthenticationType_Name(auth.protocol()));
    out.auth_passphrase = auth.password();
  }
  if (options.has_privacy()) {
    const auto& priv = options.privacy();
    out.priv_protocol = !priv.privacy_type().empty()
                            ? priv.privacy_type()
                            : LowerLastWord(pb::SNMPv3PrivacyType_Name(priv.protocol()));
    out.priv_passphrase = priv.password();
  }
  return out;
}

// Gives the text after the second '|', or empty when there are fewer than two: "a|b|c|d" gives
// "c|d" and "a|b" gives "".
std::string PduValue(const std::string& snmprec) {
  const auto first = snmprec.find('|');
  // When no first '|' is found, second is left as npos. Searching from npos + 1 would wrap to 0
  // and find a later bar by mistake.
  const auto second = first == std::string::npos ? first : snmprec.find('|', first + 1);
  return second == std::string::npos ? std::string() : snmprec.substr(second + 1);
}

// Starts task on a strand of its own, with no label: jobs outlive the call.
void Spawn(runtime::Task<void> task) {
  // The process runtime is started before its executor is taken. A task that throws has its
  // exception passed to OnTaskException with no labels, since the completion handler gets it as
  // exception_ptr.
  runtime::Runtime& rt = runtime::Runtime::Process();
  rt.Start();
  boost::asio::co_spawn(boost::asio::make_strand(rt.Executor()), std::move(task),
                        [](std::exception_ptr error) {
                          if (error) runtime::OnTaskException(error, {});
                        });
}

// A name must appear among NamedProfiles and WriteNamedProfile must succeed; either failure gives
// the same "no such profile" error. The profile is gzipped on the compute pool and returned as
// base64 text.
runtime::Task<errors::Result<std::string>> LookupProfile(std::string name, std::string id) {
  const logger::Logger log = logger::Context({"id", id});
  bool known = false;
  for (const capability::NamedProfile& profile : capability::NamedProfiles()) {
    known = known || profile.Name == name;
  }
  std::string written;
  if (!known || !capability::WriteNamedProfile(name, written)) {
    co_return tl::unexpected(errors::Errorf("no such profile {}", kit::gotext::Quote(name)));
  }
  // written is captured by reference, which holds because it stays in this coroutine frame until
  // the await on the next line returns.
  auto compress = runtime::RunCompute(runtime::Background(), [&written] { return Gzip(written); });
  errors::Result<std::string> compressed = co_await std::move(compress);
  if (!compressed) co_return tl::unexpected(compressed.error());
  log.Debug("completed async pprof lookup request");
  co_return kit::base64::Encode(*compressed);
}

}  // namespace

// async_results_ gets the same limits and clock as the server.
PVXServer::PVXServer(runtime::BlockingPool& status_calls, runtime::BlockingPool& lookups,
                     runtime::BlockingPool& files, AsyncLimits limits, const Clock& clock)
    : status_calls_(status_calls),
      lookups_(lookups),
      files_(files),
      limits_(limits),
      clock_(clock),
      async_results_(limits, clock) {}

// Needs the server to be owned by a shared_ptr, because it calls shared_from_this. ctx is kept as
// ctx_, the context later given to every discovery StartDiscovery builds. With no prober given, a
// Poller on the lookups pool is used. The consumer task holds self, so the server lives at least
// as long as that task.
void PVXServer::Start(runtime::Context ctx, std::shared_ptr<PVXZendor> zendor,
                      std::shared_ptr<disco::Prober> prober) {
  ctx_ = ctx;
  zendor_ = std::move(zendor);
  prober_ = prober ? std::move(prober) : std::make_shared<disco::Poller>(lookups_);
  runtime::StartLabeledTask(std::move(ctx),
                            {{"role", "consume-discovery-requests"}, {"origin", "PVXServer.Start"}},
                            [self = shared_from_this()](runtime::Context ctx) {
                              return self->ConsumeDiscoveryRequests(std::move(ctx));
                            });
}

// Each received request is started and not awaited, so discoveries run side by side. A nullopt
// from Receive ends the loop for good.
runtime::Task<void> PVXServer::ConsumeDiscoveryRequests(runtime::Context ctx) {
  for (;;) {
    auto next = new_start_discovery_reqs_.Receive(ctx);
    std::optional<std::shared_ptr<InternalDiscoveryRequest>> req = co_await std::move(next);
    if (!req) {
      logger::Debug("consumeDiscoveryRequests cancelled, returning");
      co_return;
    }
    StartDiscovery(*req);
  }
}

// env takes the settings and status endpoint at dequeue time, so a running discovery keeps them
// even if they change later. The task runs under the request's own context, and after
// RunOneDiscovery returns it removes its registration.
void PVXServer::StartDiscovery(std::shared_ptr<InternalDiscoveryRequest> request) {
  DiscoveryEnvironment env{.settings = zendor_->Settings(),
                           .endpoint = zendor_->DiscoStatusEndpoint(),
                           .prober = prober_,
                           .clock = &clock_,
                           .status_calls = &status_calls_,
                           .files = files_};
  runtime::StartLabeledTask(
      request->ctx, {{"role", "run-one-discovery"}, {"origin", "consumeDiscoveryRequests"}},
      [self = shared_from_this(), request, env](runtime::Context) -> runtime::Task<void> {
        auto run = RunOneDiscovery(request, env);
        co_await std::move(run);
        self->ForgetDiscovery(request);
      });
}

// The entry is erased only if it still holds this very request. CancelDiscovery may already have
// removed it and a new discovery may have taken the same id, and the pointer comparison keeps that
// newer entry.
void PVXServer::ForgetDiscovery(const std::shared_ptr<InternalDiscoveryRequest>& request) {
  std::lock_guard lock(cancels_mu_);
  auto it = discoveries_.find(request->req.id());
  if (it != discoveries_.end() && it->second == request) discoveries_.erase(it);
}

// Validates, registers and queues a discovery, and answers as soon as it is queued, not when it
// finishes.
grpc::ServerUnaryReactor* PVXServer::StartDiscovery(grpc::CallbackServerContext* call,
                                                    const pb::StartDiscoveryRequest* request,
                                                    pb::StartDiscoveryResponse* response) {
  return ServeUnary(
      call, [this, request, response](runtime::Context ctx) -> runtime::Task<grpc::Status> {
        logger::Infof("received new discovery request {} with SnmpOpts {}",
                      DescribeRequest(*request),
                      request->has_snmp_opts() ? DescribeOptions(request->snmp_opts()) : "nil");
        if (request->has_snmp_opts()) {
          for (int i = 0; i < request->snmp_opts().snmp_options_size(); ++i) {
            logger::Infof("snmp options {}: {}", i,
                          KeepYourSecrets(request->snmp_opts().snmp_options(i)));
          }
        }
        // Refused before anything is built or registered, so nothing needs undoing.
        if (request->add_immediately()) {
          co_return Refused(errors::New("AddImmediately is not supported"));
        }
        // Built from the server's ctx_ rather than the call's context.
        auto built = BuildInternalDiscoRequest(*request, clock_.Now(), ctx_);
        if (!built) {
          co_return Refused(
              errors::Errorf("{} {}: {}", kRequestIdText, request->id(), built.error()));
        }
        auto internal = std::make_shared<InternalDiscoveryRequest>(std::move(*built));
        const std::string id = request->id();
        bool taken = false;
        {
          std::lock_guard lock(cancels_mu_);
          // try_emplace inserts only when the id is absent; on a duplicate the running discovery's
          // entry stays and taken is true.
          taken = !discoveries_.try_emplace(id, internal).second;
        }
        if (taken) {
          // Its reports and a cancel by id would reach either discovery.
          internal->cancel();
          co_return Refused(
              errors::Errorf("{} {}: a discovery of that id is running", kRequestIdText, id));
        }
        // Send waits under the call's context. If it fails, this request is cancelled and
        // unregistered, and ForgetDiscovery leaves alone any entry another request has put under
        // the id since.
        auto send = new_start_discovery_reqs_.Send(ctx, internal);
        errors::Error err = co_await std::move(send);
        if (err) {
          internal->cancel();
          ForgetDiscovery(internal);
          co_return StatusOf(err);
        }
        logger::Debugf("{} {}: submitted successfully and queued", kRequestIdText, id);
        response->set_error(false);
        response->set_reason(fmt::format("{} {}: submitted successfully", kRequestIdText, id));
        co_return grpc::Status::OK;
      });
}

// The cancel function is taken out and the entry erased under the lock, and cancel is called after
// the lock is released. An unknown id is not a gRPC error: the status is OK with error set and the
// reason "no such discovery".
grpc::ServerUnaryReactor* PVXServer::CancelDiscovery(grpc::CallbackServerContext* call,
                                                     const pb::CancelDiscoveryRequest* request,
                                                     pb::CancelDiscoveryResponse* response) {
  return capability::AnswerUnary(call, [&]() -> grpc::Status {
    runtime::CancelFunc cancel;
    {
      std::lock_guard lock(cancels_mu_);
      auto it = discoveries_.find(request->id());
      if (it != discoveries_.end()) {
        cancel = it->second->cancel;
        discoveries_.erase(it);
      }
    }
    if (!cancel) {
      logger::Info("no such discovery to cancel", "id", request->id());
      response->set_error(true);
      response->set_reason("no such discovery");
    } else {
      logger::Info("cancelling discovery", "id", request->id());
      cancel();
      response->set_error(false);
      response->set_reason("discovery cancelled");
    }
    return grpc::Status::OK;
  });
}

// Shared by Inspect and InspectAsync. indent -1 gives the compact one-line form of the document.
runtime::Task<errors::Result<std::string>> PVXServer::InspectJob(config::InspectRequest request) {
  auto inspect = zendor_->Inspect(std::move(request));
  errors::Result<nlohmann::ordered_json> document = co_await std::move(inspect);
  if (!document) co_return tl::unexpected(document.error());
  // Invalid UTF-8 in a device's text is replaced, so encoding cannot fail.
  std::string text = document->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  logger::Debug("returning inspect response");
  co_return text;
}

// Synchronous inspect: the document text goes in json_blob, and an inspection error is mapped by
// StatusOf.
grpc::ServerUnaryReactor* PVXServer::Inspect(grpc::CallbackServerContext* call,
                                             const pb::InspectRequest* request,
                                             pb::InspectResponse* response) {
  return ServeUnary(call,
                    [this, request, response](runtime::Context) -> runtime::Task<grpc::Status> {
                      logger::Debug("received inspect request", "req", request->ShortDebugString());
                      auto inspect = InspectJob(ToInspectRequest(*request));
                      auto text = co_await std::move(inspect);
                      if (!text) co_return StatusOf(text.error());
                      logger::Debug("returning inspect response");
                      response->set_json_blob(std::move(*text));
                      co_return grpc::Status::OK;
                    });
}

// run is a lambda with no captures and takes everything by value. Its arguments therefore live in
// the coroutine frame, which outlasts the lambda object destroyed when RunJob returns; captures
// would not. self keeps the server alive until the job ends. A failed job is completed with its
// error and an empty result. With expire set, ExpireLater runs only after completion.
void PVXServer::RunJob(const std::string& id, runtime::Task<errors::Result<std::string>> job,
                       bool expire_on_completion) {
  auto run = [](std::shared_ptr<PVXServer> self, std::string id,
                runtime::Task<errors::Result<std::string>> job,
                bool expire) -> runtime::Task<void> {
    errors::Result<std::string> result = co_await std::move(job);
    if (result) {
      self->async_results_.Complete(id, errors::Error(), std::move(*result));
    } else {
      self->async_results_.Complete(id, result.error(), "");
    }
    if (expire) self->async_results_.ExpireLater(id);
  };
  Spawn(run(shared_from_this(), id, std::move(job), expire_on_completion));
}

// The id is reserved before the job starts; if Begin fails, no job runs and its error is mapped by
// StatusOf.
grpc::ServerUnaryReactor* PVXServer::InspectAsync(grpc::CallbackServerContext* call,
                                                  const pb::InspectAsyncRequest* request,
                                                  pb::InspectAsyncResponse* response) {
  return capability::AnswerUnary(call, [&]() -> grpc::Status {
    logger::Debug("received inspect async request", "req", request->ShortDebugString());
    auto id = async_results_.Begin();
    if (!id) return StatusOf(id.error());
    RunJob(*id, InspectJob(ToInspectRequest(*request)), true);
    response->set_id(*id);
    return grpc::Status::OK;
  });
}

// The level text is passed on unchanged; a failure to set it is mapped by StatusOf.
grpc::ServerUnaryReactor* PVXServer::SetLogLevel(grpc::CallbackServerContext* call,
                                                 const pb::SetLogLevelRequest* request,
                                                 pb::SetLogLevelResponse*) {
  return capability::AnswerUnary(call, [&]() -> grpc::Status {
    return StatusOf(capability::SetLogLevel(request->level()));
  });
}

// id is empty for the synchronous call, so its log context has no id field.
runtime::Task<errors::Result<std::string>> PVXServer::SnmpWalkJob(
    std::string device, std::string oid, std::optional<config::SNMPOptions> options,
    std::string id) {
  logger::Logger log = id.empty() ? logger::Context({"device", device, "oid", oid})
                                  : logger::Context({"device", device, "oid", oid, "id", id});
  auto buffer = std::make_shared<std::string>();
  // buffer and count are shared_ptrs, so every copy of the callback handed to SnmpWalk and this
  // coroutine see the same text and count.
  auto count = std::make_shared<std::int64_t>(0);
  const std::size_t max_size = limits_.max_body;
  const Clock::TimePoint start = clock_.Now();
  PduCallback callback = [log, buffer, count, max_size](const snmplib::Variable& pdu) {
    const std::string line = snmp::PDUToSnmpRec(pdu);
    // The +1 is the newline. With max_size 100 and 95 bytes buffered, a 4-byte line fits exactly
    // (100), but a 5-byte line (101) gives an error instead of being appended.
    if (buffer->size() + line.size() + 1 > max_size) {
      return errors::Errorf("snmp walk result exceeds {} bytes", max_size);
    }
    buffer->append(line).push_back('\n');
    log.Debug("got PDU", "pdu-type", static_cast<int>(pdu.Type), "pdu-name", pdu.Name, "pdu-value",
              PduValue(line), "oid-count", *count);
    ++*count;
    return errors::Error();
  };
  auto walk = zendor_->SnmpWalk(device, oid, std::move(options), std::move(callback));
  errors::Error err = co_await std::move(walk);
  const auto elapsed = clock_.Now() - start;
  if (err) {
    log.Dur("elapsed_ms", elapsed).Error("snmp walk failed", err);
    co_return tl::unexpected(err);
  }
  log.Dur("elapsed_ms", elapsed).Debug("snmp walk completed", "oidcount", *count);
  co_return std::move(*buffer);
}

// The walk text goes through ValidUtf8 before it is set in the response's snmprec field.
grpc::ServerUnaryReactor* PVXServer::SnmpWalk(grpc::CallbackServerContext* call,
                                              const pb::SnmpWalkRequest* request,
                                              pb::SnmpWalkResponse* response) {
  return ServeUnary(
      call, [this, request, response](runtime::Context) -> runtime::Task<grpc::Status> {
        logger::Context({"device", request->device(), "oid", request->oid()})
            .Debug("received snmp walk request");
        auto walk = SnmpWalkJob(request->device(), request->oid(),
                                ToSnmpOptions(request->has_options(), request->options()), "");
        auto text = co_await std::move(walk);
        if (!text) co_return StatusOf(text.error());
        response->set_snmprec(ValidUtf8(*text));
        co_return grpc::Status::OK;
      });
}

grpc::ServerUnaryReactor* PVXServer::SnmpWalkCancel(grpc::CallbackServerContext* call,
                                                    const pb::SnmpWalkCancelRequest* request,
                                                    pb::SnmpWalkCancelResponse*) {
  return capability::AnswerUnary(call, [&]() -> grpc::Status {
    // Cancels by device alone; the outcome is mapped by StatusOf.
    return StatusOf(zendor_->CancelSnmpWalk(request->device()));
  });
}

grpc::ServerUnaryReactor* PVXServer::SnmpWalkAsync(grpc::CallbackServerContext* call,
                                                   const pb::SnmpWalkAsyncRequest* request,
                                                   pb::SnmpWalkAsyncResponse* response) {
  return capability::AnswerUnary(call, [&]() -> grpc::Status {
    // Checked before Begin, so invalid requests reserve no id. Their errors go through StatusOf
    // and so arrive as UNKNOWN, not INVALID_ARGUMENT.
    if (request->oid().empty()) {
      return StatusOf(errors::New("snmp walk async request missing OID"));
    }
    if (request->device().empty()) {
      return StatusOf(errors::New("snmp walk async request missing device"));
    }
    auto id = async_results_.Begin();
    if (!id) return StatusOf(id.error());
    logger::Context({"device", request->device(), "oid", request->oid(), "id", *id})
        .Debug("received snmp walk async request");
    RunJob(*id,
           SnmpWalkJob(request->device(), request->oid(),
                       ToSnmpOptions(request->has_options(), request->options()), *id),
           true);
    response->set_id(*id);
    return grpc::Status::OK;
  });
}

grpc::ServerUnaryReactor* PVXServer::GnmiCapabilities(grpc::CallbackServerContext* call,
                                                      const pb::GnmiCapabilitiesRequest* request,
                                                      pb::GnmiCapabilitiesResponse* response) {
  // An empty device is answered at once by FinishUnary, so no coroutine is started.
  if (request->device().empty()) {
    return capability::FinishUnary(call, StatusOf(errors::New("request missing device")));
  }
  return ServeUnary(call,
                    [this, request, response](runtime::Context ctx) -> runtime::Task<grpc::Status> {
                      const logger::Logger log = logger::Context({"device", request->device()});
                      log.Debug("received gnmi capabilities request");
                      const Clock::TimePoint start = clock_.Now();
                      auto fetch = zendor_->GnmiCapabilities(ctx, request->device());
                      auto capabilities = co_await std::move(fetch);
                      if (!capabilities) {
                        log.Dur("elapsed_ms", clock_.Now() - start)
                            .Error("gnmi capabilities failed", capabilities.error());
                        co_return StatusOf(capabilities.error());
                      }
                      // capabilities holds a pointer, hence the double dereference. A formatting
                      // failure logs the message as protobuf text.
                      auto text = FormatCapabilities(**capabilities);
                      if (!text) {
                        log.Error("gnmi capabilities error parsing json", text.error(), "proto",
                                  ProtoText(**capabilities));
                        co_return StatusOf(text.error());
                      }
                      response->set_response(std::move(*text));
                      co_return grpc::Status::OK;
                    });
}

// The encoding and format numbers become names before the call. Responses are formatted and joined
// in order, and the first formatting failure fails the whole job, dropping the text gathered so
// far.
runtime::Task<errors::Result<std::string>> PVXServer::GnmiSubscribeOnceJob(runtime::Context ctx,
                                                                           std::string device,
                                                                           std::string path,
                                                                           int encoding, int format,
                                                                           std::string id) {
  const std::string encoding_name = GnmiEncodingName(encoding);
  const std::string format_name = GnmiFormatName(format);
  logger::Logger log =
      id.empty()
          ? logger::Context({"device", device, "path", path, "encoding", encoding_name})
          : logger::Context({"device", device, "path", path, "id", id, "encoding", encoding_name});
  const Clock::TimePoint start = clock_.Now();
  auto subscribe = zendor_->GnmiSubscribeOnce(ctx, device, path, encoding_name);
  auto responses = co_await std::move(subscribe);
  if (!responses) {
    log.Dur("elapsed_ms", clock_.Now() - start)
        .Error("gnmi subscribe once failed", responses.error());
    co_return tl::unexpected(responses.error());
  }
  std::string text;
  for (const auto& response : *responses) {
    auto formatted = FormatSubscribeResponse(*response, format_name);
    if (!formatted) {
      log.Error("gnmi subscribe once error parsing output", formatted.error(), "proto",
                ProtoText(*response));
      co_return tl::unexpected(formatted.error());
    }
    text += *formatted;
  }
  co_return ValidUtf8(text);
}

grpc::ServerUnaryReactor* PVXServer::GnmiSubscribeOnce(grpc::CallbackServerContext* call,
                                                       const pb::GnmiSubscribeOnceRequest* request,
                                                       pb::GnmiSubscribeOnceResponse* response) {
  // Path is checked before device, so a request missing both reports the missing path.
  if (request->path().empty()) {
    return capability::FinishUnary(call, StatusOf(errors::New("request missing path")));
  }
  if (request->device().empty()) {
    return capability::FinishUnary(call, StatusOf(errors::New("request missing device")));
  }
  return ServeUnary(
      call, [this, request, response](runtime::Context ctx) -> runtime::Task<grpc::Status> {
        logger::Context({"device", request->device(), "path", request->path()})
            .Debug("received gnmi subscribe once request");
        // Runs under the call's context, unlike the async variant below.
        auto subscribe = GnmiSubscribeOnceJob(ctx, request->device(), request->path(),
                                              request->encoding(), request->format(), "");
        auto text = co_await std::move(subscribe);
        if (!text) co_return StatusOf(text.error());
        response->set_response(std::move(*text));
        co_return grpc::Status::OK;
      });
}

grpc::ServerUnaryReactor* PVXServer::GnmiSubscribeOnceAsync(
    grpc::CallbackServerContext* call, const pb::GnmiSubscribeOnceAsyncRequest* request,
    pb::GnmiSubscribeOnceAsyncResponse* response) {
  return capability::AnswerUnary(call, [&]() -> grpc::Status {
    if (request->path().empty()) {
      return StatusOf(errors::New("request missing path"));
    }
    if (request->device().empty()) {
      return StatusOf(errors::New("request missing device"));
    }
    auto id = async_results_.Begin();
    if (!id) return StatusOf(id.error());
    logger::Context({"device", request->device(), "path", request->path(), "id", *id})
        .Debug("received gnmi subscribe once async request");
    // Not the call's context: the job outlives the call.
    RunJob(*id,
           GnmiSubscribeOnceJob(runtime::Background(), request->device(), request->path(),
                                request->encoding(), request->format(), *id),
           true);
    response->set_id(*id);
    return grpc::Status::OK;
  });
}

// Offset and limit are passed to Chunk unchanged. Any id Chunk does not return a chunk for is
// answered UNKNOWN "no such async result".
grpc::ServerUnaryReactor* PVXServer::GetAsyncResult(grpc::CallbackServerContext* call,
                                                    const pb::GetAsyncResultRequest* request,
                                                    pb::GetAsyncResultResponse* response) {
  return capability::AnswerUnary(call, [&]() -> grpc::Status {
    logger::Debug("received get async result request", "id", request->id());
    if (request->id().empty()) {
      return StatusOf(errors::New("get async result request missing ID"));
    }
    auto chunk = async_results_.Chunk(request->id(), request->offset(), request->limit());
    if (!chunk) return StatusOf(errors::New("no such async result"));
    response->set_id(request->id());
    response->set_completed(chunk->completed);
    response->set_error(chunk->error);
    response->set_reason(std::move(chunk->reason));
    response->set_result_chunk(std::move(chunk->chunk));
    response->set_total_size(chunk->total_size);
    return grpc::Status::OK;
  });
}

grpc::ServerUnaryReactor* PVXServer::VerboseSNMPLogging(
    grpc::CallbackServerContext* call, const pb::VerboseSNMPLoggingRequest* request,
    pb::VerboseSNMPLoggingResponse*) {
  return capability::AnswerUnary(call, [&]() -> grpc::Status {
    // The repeated field is copied into a vector, which is both logged and passed to
    // EnableSNMPRawMetrics.
    const std::vector<std::string> devices(request->devices().begin(), request->devices().end());
    logger::Infof("received verbose SNMP logging request: [{}]", fmt::join(devices, " "));
    return StatusOf(zendor_->EnableSNMPRawMetrics(devices));
  });
}

grpc::ServerUnaryReactor* PVXServer::TestConnection(grpc::CallbackServerContext* call,
                                                    const pb::TestConnectionRequest* request,
                                                    pb::TestConnectionResponse* response) {
  // Logged before the coroutine starts. Without snmp_options, the protobuf default message gives
  // an empty credential name.
  logger::Infof("received TestConnection request for ip: {}, with credential name: {}",
                request->snmp_ip(), request->snmp_options().credential_name());
  return ServeUnary(
      call, [this, request, response](runtime::Context ctx) -> runtime::Task<grpc::Status> {
        auto test = TestConnectionCoreLogic(lookups_, ctx, ToConnectionTest(*request), clock_);
        TestConnectionResult result = co_await std::move(test);
        // The test's HTTP-style code picks the status: 200 is OK with the test's own success and
        // message, 400 is INVALID_ARGUMENT, 500 is INTERNAL and any other code is UNKNOWN. Only on
        // 200 are the response fields set.
        switch (result.code) {
          case 200:
            response->set_success(result.success);
            response->set_message(result.message);
            co_return grpc::Status::OK;
          case 400:
            co_return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, result.message);
          case 500:
            co_return grpc::Status(grpc::StatusCode::INTERNAL, result.message);
          default:
            co_return grpc::Status(grpc::StatusCode::UNKNOWN, result.message);
        }
      });
}

grpc::ServerUnaryReactor* PVXServer::PollLegacyMetadata(
    grpc::CallbackServerContext* call, const pb::PollLegacyMetadataRequest* request,
    pb::PollLegacyMetadataResponse* response) {
  return capability::AnswerUnary(call, [&]() -> grpc::Status {
    // A non-empty error from PollLegacyMetadata is returned as the status; only on success are
    // success and the message set.
    if (auto err = zendor_->PollLegacyMetadata(request->device())) {
      return StatusOf(err);
    }
    response->set_success(true);
    response->set_message(fmt::format("polling requested for device {}", request->device()));
    return grpc::Status::OK;
  });
}

grpc::ServerUnaryReactor* PVXServer::PprofLookupAsync(grpc::CallbackServerContext* call,
                                                      const pb::PprofLookupAsyncRequest* request,
                                                      pb::PprofLookupAsyncResponse* response) {
  return capability::AnswerUnary(call, [&]() -> grpc::Status {
    auto id = async_results_.Begin();
    if (!id) return StatusOf(id.error());
    logger::Context({"id", *id}).Debug("received async pprof lookup request");
    // The profile has one form here, whatever the level of detail; there is no
    // collector to run before a heap profile.
    RunJob(*id, LookupProfile(request->name(), *id), false);
    // Kept from the request on, so that a slow lookup cannot outstay it.
    async_results_.ExpireLater(*id);
    response->set_id(*id);
    return grpc::Status::OK;
  });
}

}  // namespace zendor::socket

/*
 * Runs one pool worker: Start takes commands from the queue until no more come, and Handle
 * dispatches each by kind, fills the caller's metrics and sends the reply. Each GET adds
 * sysUpTime.0 in front so answers can be stamped with device time, and noSuchName answers are
 * retried without the missing object and rebuilt in the order asked. GetAll splits its OIDs into
 * chunks of MaxOIDs-1 and, from the first chunk that fails, asks one OID at a time. Walks use
 * GETBULK, falling back to GETNEXT, or GETNEXT alone for SNMPv1, stopped by a variable count and a
 * duration. Packet counters are hooked into the getter only while a request runs.
 */
#include "snmp/client/snmp_client.h"

#include <cstdint>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "lib/kit/runtime/task.h"
#include "snmp/client/sys_uptime.h"
#include "snmp/oid.h"

namespace zendor::snmp::client {
namespace {

using kit::errors::Error;
using kit::errors::Errorf;

// Used by BulkWalk when the settings give 0 repetitions.
constexpr std::uint32_t kDefaultMaxRepetitions = 10;
// The column, not the instance: sent as GETBULK's one non-repeater, it is answered with its
// successor.
constexpr const char* kSysUpTimeColumn = "1.3.6.1.2.1.1.3";
constexpr std::int32_t kNoSuchName = 2;

const std::string& VariableName(const snmplib::Variable& pdu) { return pdu.Name; }

// Any of these ends a bulk walk without error.
bool IsException(snmplib::Asn1BER type) {
  return type == snmplib::Asn1BER::NoSuchObject || type == snmplib::Asn1BER::NoSuchInstance ||
         type == snmplib::Asn1BER::EndOfMibView;
}

// Splits into runs of size, the last one possibly shorter; 20 names with size 9 give 9, 9 and 2.
// An empty list yields one empty run, and size must be above zero.
std::vector<std::vector<std::string>> chunks(const std::vector<std::string>& oids,
                                             std::size_t size) {
  std::vector<std::vector<std::string>> out;
  std::size_t at = 0;
  while (oids.size() - at > size) {
    out.emplace_back(oids.begin() + at, oids.begin() + at + size);
    at += size;
  }
  out.emplace_back(oids.begin() + at, oids.end());
  return out;
}

// Builds a quoted list for debug logs: {"a", "b"} becomes []string{"a", "b"}.
std::string GoStrings(const std::vector<std::string>& texts) {
  std::string out = "[]string{";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"' + texts[i] + '"';
  }
  return out + "}";
}

}  // namespace

// Records the settings the request ran with; HandleWalk later replaces the query type once it
// knows the version.
void InitSNMPRawMetricsFromClient(metrics::SNMPRawMetrics& m, const SNMPGetter& getter,
                                  std::chrono::nanoseconds time_in_queue,
                                  std::string query_type) {
  m.QueryType = std::move(query_type);
  m.TimeInQueue = time_in_queue;
  const GetterSettings& settings = getter.Settings();
  m.MaxOids = settings.MaxOIDs;
  m.MaxRepetitions = settings.MaxRepetitions;
  m.Timeout = settings.Timeout;
  m.Retries = settings.Retries;
}

std::vector<std::string> OIDsToStrings(const std::vector<OID>& oids) {
  std::vector<std::string> texts;
  texts.reserve(oids.size());
  for (const OID& oid : oids) texts.push_back(oid.String());
  return texts;
}

SNMPClient::SNMPClient(std::unique_ptr<SNMPGetter> client,
                       std::shared_ptr<metrics::ProbeMetricsUpdates> metrics, logger::Logger log,
                       const kit::runtime::Clock& clock)
    : client_(std::move(client)), metrics_(std::move(metrics)), log_(std::move(log)),
      clock_(&clock) {}

// Handles one command at a time; the loop ends when Receive yields no command.
kit::runtime::Task<void> SNMPClient::Start(kit::runtime::Context ctx, CommandQueue queue,
                                           std::string name, int instance) {
  log_.Info("snmp client started", "device", name, "instance", instance, "role", "snmp-client");
  for (;;) {
    auto receive = queue.Receive(ctx);
    std::optional<Command> cmd = co_await std::move(receive);
    if (!cmd) break;
    auto handle = Handle(std::move(*cmd));
    co_await std::move(handle);
  }
  log_.Info("snmp client stopped", "device", name, "instance", instance, "role", "snmp-client");
}

// The metrics live in the caller's command, and the reply carries the same pointer, so everything
// written to m is what the caller reads. Time in queue is measured before the request starts.
kit::runtime::Task<void> SNMPClient::Handle(Command cmd) {
  metrics::SNMPRawMetrics& m = *cmd.Metrics;
  const std::chrono::nanoseconds in_queue = clock_->Now() - cmd.QueuedAt;
  Reply reply;
  reply.Metrics = cmd.Metrics;
  switch (cmd.Kind) {
    case CommandKind::Get: {
      InitSNMPRawMetricsFromClient(m, *client_, in_queue, "get");
      // A Get command uses only its first OID.
      auto get = HandleGet(m, cmd.OIDs.front());
      auto [pdu, err] = co_await std::move(get);
      reply.PDU = std::move(pdu);
      if (err) reply.Errs.push_back(err);
      break;
    }
    case CommandKind::GetAll: {
      InitSNMPRawMetricsFromClient(m, *client_, in_queue, "get-all");
      auto get_all = HandleGetAll(m, cmd.OIDs, *cmd.Collect);
      Error err = co_await std::move(get_all);
      if (err) reply.Errs.push_back(err);
      break;
    }
    case CommandKind::Walk:
    case CommandKind::WalkAll: {
      InitSNMPRawMetricsFromClient(m, *client_, in_queue, "tbd");
      auto walk_oids = HandleWalk(m, cmd.OIDs, *cmd.Collect);
      reply.Errs = co_await std::move(walk_oids);
      break;
    }
  }
  cmd.Reply.TrySend(std::move(reply));
}

void SNMPClient::SetWalkLimits(std::size_t max_variables, std::chrono::nanoseconds max_duration) {
  max_walk_variables_ = max_variables;
  max_walk_duration_ = max_duration;
}

// The hooks capture m by reference, so every request removes them before its metrics stop being
// used.
void SNMPClient::InstallHooks(metrics::SNMPRawMetrics& m) {
  client_->SetHooks({.OnSent = [&m] { m.PacketsSent += 1; },
                     .OnReceived = [&m] { m.PacketsReceived += 1; },
                     .OnRetry = [&m] { m.RetriesSeen += 1; }});
}

void SNMPClient::RemoveHooks() {
  client_->SetHooks({});
}

// NumRequests counts each GET sent, failed ones included.
kit::runtime::Task<SNMPClient::Packet> SNMPClient::SendGet(metrics::SNMPRawMetrics& m,
                                                           std::vector<std::string> oids) {
  InstallHooks(m);
  auto send = client_->Get(std::move(oids));
  Packet packet = co_await std::move(send);
  RemoveHooks();
  m.NumRequests += 1;
  co_return packet;
}

// Returns the answer in the order first asked. Example: names up, A, B, C with B lacking gives
// error index 3; B is removed, asked becomes 0, 1, 3, and the next answer's three bindings are
// placed back with a NoSuchObject for B at position 2.
kit::runtime::Task<SNMPClient::Packet> SNMPClient::GetWithUptime(metrics::SNMPRawMetrics& m,
                                                                 std::vector<std::string> oids) {
  oids.insert(oids.begin(), kSysUpTimeOID);
  const auto start = clock_->Now();
  auto send = SendGet(m, oids);
  Packet packet = co_await std::move(send);
  // An SNMPv1 agent answers a GET of an object it lacks with noSuchName and
  // the request's own bindings, which would lose every other object of the
  // GET: the object the error index names is left out and the rest asked
  // again. Once one is left out, requested holds the names first asked and
  // asked the positions of those still asked.
  std::vector<std::string> requested;
  std::vector<std::size_t> asked;
  // The index is 1-based and must name one of the names still asked; otherwise the loop ends and
  // the status is judged as it stands.
  while (packet && packet->ErrorStatus == kNoSuchName && packet->ErrorIndex >= 1 &&
         static_cast<std::size_t>(packet->ErrorIndex) <= oids.size()) {
    if (requested.empty()) {
      requested = oids;
      asked.resize(oids.size());
      for (std::size_t i = 0; i < asked.size(); ++i) asked[i] = i;
    }
    const std::size_t at = static_cast<std::size_t>(packet->ErrorIndex) - 1;
    log_.Debug("agent lacks an object of a GET, asking again without it", "oid", oids[at]);
    oids.erase(oids.begin() + static_cast<std::ptrdiff_t>(at));
    asked.erase(asked.begin() + static_cast<std::ptrdiff_t>(at));
    // When every name has been left out, an empty successful answer stands in for a GET that
    // cannot be sent.
    if (oids.empty()) {
      packet->ErrorStatus = 0;
      packet->ErrorIndex = 0;
      packet->Variables.clear();
      break;
    }
    auto again = SendGet(m, oids);
    packet = co_await std::move(again);
  }
  // noSuchName without an object it names: the bindings are the answer.
  const bool answered =
      packet && (packet->ErrorStatus == 0 || packet->ErrorStatus == kNoSuchName);
  if (answered && !requested.empty()) {
    // The rebuild pairs bindings with positions one to one, so any other count fails the GET.
    if (packet->Variables.size() != asked.size()) {
      co_return tl::unexpected(Errorf("{} bindings answer a GET of {} names",
                                      packet->Variables.size(), asked.size()));
    }
    std::vector<snmplib::Variable> bindings = std::move(packet->Variables);
    packet->Variables.clear();
    for (std::size_t i = 0, next = 0; i < requested.size(); ++i) {
      if (next < asked.size() && asked[next] == i) {
        packet->Variables.push_back(std::move(bindings[next++]));
        continue;
      }
      const std::string& name = requested[i];
      // Left-out names are given a leading dot like names from the agent.
      packet->Variables.push_back(
          {name.starts_with('.') ? name : "." + name, snmplib::Asn1BER::NoSuchObject, {}});
    }
  }
  Error err;
  if (packet) {
    // An extraction error fails the GET; an empty device time stores no collection times.
    auto device_time = ExtractSysUpTimeFromPacket(*packet);
    if (!device_time) co_return tl::unexpected(device_time.error());
    // The tests expect 20 here for 20 scalars over three GETs, so the uptime binding is not among
    // the counted bindings.
    m.OidsSeen += static_cast<double>(packet->Variables.size());
    if (*device_time) m.CollectionTimes.StoreEach(packet->Variables, VariableName, **device_time);
    if (!answered) {
      err = Errorf("SNMP {}", snmplib::ErrorStatusName(packet->ErrorStatus));
    }
  } else {
    err = packet.error();
  }
  // The duration covers every retry of the noSuchName loop and is reported on success and failure
  // alike.
  if (metrics_) metrics_->Update({clock_->Now() - start}, 0, 0, 0);
  if (err) co_return tl::unexpected(err);
  co_return packet;
}

kit::runtime::Task<std::pair<std::optional<snmplib::Variable>, Error>> SNMPClient::HandleGet(
    metrics::SNMPRawMetrics& m, std::string oid) {
  auto send = GetWithUptime(m, {oid});
  Packet packet = co_await std::move(send);
  // A failed GET and an answer with no bindings both return no binding.
  if (!packet) co_return std::pair{std::nullopt, packet.error()};
  if (packet->Variables.empty()) {
    co_return std::pair{std::nullopt, Errorf("empty response for OID {}", oid)};
  }
  co_return std::pair{std::move(packet->Variables.front()), Error()};
}

// Each OID gets its own GET with sysUpTime.0; the first failure returns an error naming that OID,
// and the answers joined so far are dropped.
kit::runtime::Task<SNMPClient::Packet> SNMPClient::GetOneByOne(
    metrics::SNMPRawMetrics& m, const std::vector<std::string>& chunk) {
  snmplib::Pdu joined;
  for (const std::string& oid : chunk) {
    auto send = GetWithUptime(m, {oid});
    Packet packet = co_await std::move(send);
    if (!packet) {
      co_return tl::unexpected(Errorf("get-all fallback for OID {} failed: {}", oid, packet.error()));
    }
    for (snmplib::Variable& pdu : packet->Variables) joined.Variables.push_back(std::move(pdu));
  }
  co_return joined;
}

kit::runtime::Task<Error> SNMPClient::HandleGetAll(metrics::SNMPRawMetrics& m,
                                                   const std::vector<std::string>& oids,
                                                   GuardedCollector& collect) {
  // One name of each GET goes to sysUpTime.0, hence chunks of max_oids - 1.
  const int max_oids = client_->Settings().MaxOIDs;
  if (max_oids < 2) {
    // sysUpTime.0 takes one name of every GET.
    co_return Errorf("max oids must be at least 2 to leave room for sysUpTime.0, got {}",
                     max_oids);
  }
  // Once set it stays set, so every later chunk is asked one OID at a time.
  bool fallback = false;
  for (const std::vector<std::string>& chunk : chunks(oids, max_oids - 1)) {
    Packet packet;
    if (!fallback) {
      auto send = GetWithUptime(m, chunk);
      packet = co_await std::move(send);
      if (!packet) {
        fallback = true;
        m.ErrorBeforeFallback = packet.error().Message();
      }
    }
    if (fallback) {
      m.FellBackOids.insert(m.FellBackOids.end(), chunk.begin(), chunk.end());
      auto send = GetOneByOne(m, chunk);
      packet = co_await std::move(send);
      if (!packet) {
        m.FailureReason = packet.error().Message();
        log_.Debug("fell back", "oids", GoStrings(chunk), "fallback_type", "get-all", "success",
                   false);
        log_.Debug(fmt::format("breaking on err '{}' pkt {} for chunk {}",
                               packet.error().Message(), "<nil>",
                               GoStrings(chunk)));
        co_return packet.error();
      }
      log_.Debug("fell back", "oids", GoStrings(chunk), "fallback_type", "get-all", "success",
                 true);
    }
    // A collector error stops the rest of this chunk only; later chunks are still asked.
    for (const snmplib::Variable& pdu : packet->Variables) {
      if (collect(pdu)) break;
    }
  }
  co_return Error();
}

// Counts first, so with a limit of 5 the sixth variable trips it; once set, Exceeded keeps the
// check failing.
bool SNMPClient::PastCount(WalkBounds& bounds) const {
  if (++bounds.Walked > max_walk_variables_) {
    bounds.Exceeded = Errorf("more than {} variables", max_walk_variables_);
  }
  return static_cast<bool>(bounds.Exceeded);
}

// Only strictly longer trips it, and the message gives the limit in whole seconds.
bool SNMPClient::PastDuration(WalkBounds& bounds) const {
  if (clock_->Now() - bounds.Started > max_walk_duration_) {
    bounds.Exceeded = Errorf(
        "longer than {}s",
        std::chrono::duration_cast<std::chrono::seconds>(max_walk_duration_).count());
  }
  return static_cast<bool>(bounds.Exceeded);
}

// Each OID is walked with fresh bounds. The fallback keeps its start time, so time spent in the
// failed GETBULK counts against the duration. SNMPv1 walks add a local receipt time to each
// binding; GETNEXT fallbacks do not. The whole command counts as one request.
kit::runtime::Task<std::vector<Error>> SNMPClient::HandleWalk(metrics::SNMPRawMetrics& m,
                                                              const std::vector<std::string>& oids,
                                                              GuardedCollector& collect) {
  const bool v1 = client_->Settings().Version == snmplib::Version::V1;
  m.QueryType = v1 ? "walk" : "get-bulk";
  WalkBounds bounds;
  const Collector counting = [&, this](const snmplib::Variable& pdu) {
    if (PastCount(bounds) || PastDuration(bounds)) return bounds.Exceeded;
    m.OidsSeen += 1;
    return collect(pdu);
  };
  const Collector timed = [&m, &counting, this](const snmplib::Variable& pdu) {
    m.CollectionTimes.Store(pdu.Name, clock_->Now());
    return counting(pdu);
  };
  InstallHooks(m);
  std::vector<Error> errs;
  for (const std::string& oid : oids) {
    bounds = {.Walked = 0, .Started = clock_->Now(), .Exceeded = Error()};
    if (v1) {
      auto next_walk = client_->Walk(oid, timed);
      Error err = co_await std::move(next_walk);
      if (err) errs.push_back(Errorf("failed to walk {}: {}", oid, err));
      continue;
    }
    auto bulk_walk = BulkWalk(m, oid, bounds, collect);
    Error err = co_await std::move(bulk_walk);
    if (!err) continue;
    // Walking again would only meet the same bound.
    if (bounds.Exceeded) {
      errs.push_back(Errorf("failed to walk {}: {}", oid, err));
      continue;
    }
    m.ErrorBeforeFallback = err.Message();
    m.FellBackOids.push_back(oid);
    // The fallback walks from the root again, so the count restarts, but the variables collected
    // before the failure were already passed on.
    bounds.Walked = 0;
    auto next_walk = client_->Walk(oid, counting);
    Error fallback_err = co_await std::move(next_walk);
    log_.Debug("fell back", "oids", GoStrings(oids), "fallback_type", "get-bulk", "success",
               !fallback_err);
    if (fallback_err) errs.push_back(Errorf("failed to walk {}: {}", oid, fallback_err));
  }
  RemoveHooks();
  m.NumRequests += 1;
  co_return errs;
}

// Each request asks for the uptime column as non-repeater and up to max_repetitions names after
// next; the walk ends without error on a short answer, a name outside the root or an exception
// binding, and with an error on a failed request, a name that does not increase, or a bound.
kit::runtime::Task<Error> SNMPClient::BulkWalk(metrics::SNMPRawMetrics& m, std::string root,
                                               WalkBounds& bounds, GuardedCollector& collect) {
  std::uint32_t max_repetitions = client_->Settings().MaxRepetitions;
  if (max_repetitions == 0) {
    log_.Warn("maxRepetitions is 0, using default value", "default", kDefaultMaxRepetitions);
    max_repetitions = kDefaultMaxRepetitions;
  }
  // Answers may name bindings with or without a leading dot, so both forms of the root are
  // accepted.
  const std::string dotted_root = "." + root;
  std::string next = root;
  // One answer refilled from request to request.
  snmplib::Pdu packet;
  for (;;) {
    auto send = client_->GetBulkInto({kSysUpTimeColumn, next}, 1, max_repetitions, packet);
    Error err = co_await std::move(send);
    if (err) co_return err;
    if (packet.Variables.size() < 2) co_return Error();
    // The first variable is the device's uptime, the rest the walk.
    const std::span<const snmplib::Variable> walked =
        std::span<const snmplib::Variable>(packet.Variables).subspan(1);
    if (auto device_time = DeviceTimeOf(packet.Variables.front())) {
      m.CollectionTimes.StoreEach(walked, VariableName, *device_time);
    }
    // The values of one answer arrived at one time: one clock read each.
    bool timed = false;
    GuardedCollector::Batch collect_answer(collect);
    // The last name seen: the answer's own until the next request.
    const std::string* last = &next;
    for (const snmplib::Variable& pdu : walked) {
      // Tested before the order: an endOfMibView binding repeats the name
      // it was asked for.
      if (!pdu.Name.starts_with(root) && !pdu.Name.starts_with(dotted_root)) co_return Error();
      if (IsException(pdu.Type)) co_return Error();
      // An answer that does not move on would repeat the same request forever.
      if (CompareOIDs(pdu.Name, *last) <= 0) co_return Errorf("OID not increasing: {}", pdu.Name);
      last = &pdu.Name;
      if (PastCount(bounds)) co_return bounds.Exceeded;
      if (!timed && PastDuration(bounds)) co_return bounds.Exceeded;
      timed = true;
      m.OidsSeen += 1;
      if (Error err = collect_answer(pdu)) co_return err;
    }
    // Copied before the next request refills packet, which owns the name last points to.
    next = *last;
  }
}

}  // namespace zendor::snmp::client

/*
 * Turns a StartDiscoveryRequest into a checked InternalDiscoveryRequest, and renders parts of a
 * request as log text with credentials elided. Address texts become masked prefixes. Ranges and
 * exclusions are deduplicated, then counted, and the count is held against kMaxDiscoveryAddresses
 * before any credential set is converted. Credential sets are converted one by one, each sharing
 * the request's timeout, retries and workers. The current multi-set options form and the earlier
 * single-set form are both accepted; the earlier one is first recast into the current shape, and
 * the current form wins when both are set. The Configurator steps a device through the converted
 * sets by index, and each clone restarts at the first set.
 */
#include "socket/discovery_request.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "config/device.h"
#include "config/ranges.h"
#include "kit/precond/precond.h"
#include "lib/kit/gotext/duration.h"
#include "lib/kit/gotext/quote.h"
#include "logger/process.h"

namespace zendor::socket {
namespace {

namespace errors = kit::errors;
namespace pb = tarvix::dravin::proxy::v202312;
using config::AddressPrefix;
using config::Overlaps;

// Printed in place of credential values in the log texts, so neither their content nor their
// length shows.
constexpr char kElided[] = "(elided)";

int MaxBits(const AddressPrefix& prefix) { return prefix.IPv6 ? 128 : 32; }

std::string AddressText(const AddressPrefix& prefix) {
  // Sized for the longest IPv6 text, which also holds any IPv4 text.
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(prefix.IPv6 ? AF_INET6 : AF_INET, prefix.Address.data(), text, sizeof text);
  return text;
}

std::string PrefixText(const AddressPrefix& prefix) {
  return AddressText(prefix) + "/" + std::to_string(prefix.Bits);
}

// Clears the host bits; whether any was set.
bool Mask(AddressPrefix& prefix) {
  bool changed = false;
  for (int i = 0; i < MaxBits(prefix) / 8; ++i) {
    const int keep = std::clamp(prefix.Bits - 8 * i, 0, 8);
    // 0xFF << (8 - keep) is an int wider than a byte, and the cast drops the excess: keep 6 gives
    // 0x3FC, which becomes 0xFC. keep 0 is handled apart and clears the whole byte.
    const auto mask = static_cast<std::uint8_t>(keep == 0 ? 0 : 0xFF << (8 - keep));
    if ((prefix.Address[i] & ~mask) != 0) changed = true;
    prefix.Address[i] &= mask;
  }
  return changed;
}

// Exact up to 2^64 addresses: an IPv6 range and its exclusions can be far
// larger than the count reported, which saturates.
long double PrefixSize(const AddressPrefix& prefix) {
  // Two to the power of the host-bit count: a /30 holds 4 addresses and an IPv6 /64 holds 2^64.
  return std::ldexp(1.0L, MaxBits(prefix) - prefix.Bits);
}

std::vector<std::string> Texts(const google::protobuf::RepeatedPtrField<std::string>& field) {
  return {field.begin(), field.end()};
}

// Prefers the free-text type. Otherwise it takes the enum name's part after its last underscore,
// so SNM_PV3_AUTHENTICATION_TYPE_SHA256 yields "SHA256" and NO_AUTH yields "AUTH", which the
// protocol lookup then refuses.
std::string AuthName(const pb::SNMPv3Authentication& auth) {
  if (!auth.authentication_type().empty()) return auth.authentication_type();
  const std::string& name = pb::SNMPv3AuthenticationType_Name(auth.protocol());
  return name.substr(name.rfind('_') + 1);
}

std::string PrivName(const pb::SNMPv3Privacy& priv) {
  if (!priv.privacy_type().empty()) return priv.privacy_type();
  const std::string& name = pb::SNMPv3PrivacyType_Name(priv.protocol());
  return name.substr(name.rfind('_') + 1);
}

// Settings common to all credential sets of one request, copied into each converted set.
struct SharedOptions {
  std::string timeout;
  std::uint32_t retries = 0;
  std::uint32_t workers = 0;
};

// The order of the checks decides which error a bad set reports: workers first, then timeout parse
// and range, then retries, then authentication, privacy, version and transport.
errors::Result<config::Snmp> DiscoveryV2OptionsToSchemaSnmp(const SharedOptions& shared,
                                                            const pb::SNMPOptions& options) {
  if (shared.workers == 0) return tl::unexpected(errors::New("no workers specified"));
  // A count beyond int would wrap when it becomes the scanner's.
  if (shared.workers > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
    return tl::unexpected(errors::Errorf("workers {} out of range, at most {}", shared.workers,
                                         std::numeric_limits<int>::max()));
  }
  config::Snmp snmp;
  auto timeout = kit::gotext::ParseDuration(shared.timeout);
  if (!timeout) return tl::unexpected(timeout.error());
  if (auto err = config::CheckRange("timeout", *timeout, config::ranges::kRequestTimeout)) {
    return tl::unexpected(err);
  }
  if (auto err = config::CheckRange("retries", shared.retries, config::ranges::kRequestRetries)) {
    return tl::unexpected(err);
  }
  snmp.Timeout = *timeout;
  snmp.Community = kit::secret::Secret(options.community());
  snmp.Username = kit::secret::Secret(options.username());
  snmp.ContextName = kit::secret::Secret(options.context_name());
  // An authentication message with neither a type text nor a nonzero protocol counts as absent,
  // and Authentication stays unset.
  if (options.has_authentication() && (!options.authentication().authentication_type().empty() ||
                                       options.authentication().protocol() != 0)) {
    const std::string name = AuthName(options.authentication());
    auto protocol = config::AuthProtocolToClient(name);
    if (!protocol) return tl::unexpected(protocol.error());
    snmp.Authentication =
        config::Authentication{*protocol, kit::secret::Secret(options.authentication().password())};
  }
  // Privacy follows the same rule.
  if (options.has_privacy() &&
      (!options.privacy().privacy_type().empty() || options.privacy().protocol() != 0)) {
    const std::string name = PrivName(options.privacy());
    auto protocol = config::PrivacyProtocolToClient(name);
    if (!protocol) return tl::unexpected(protocol.error());
    snmp.Privacy = config::Privacy{*protocol, kit::secret::Secret(options.privacy().password())};
  }
  auto version = config::SnmpVersion(options.version());
  if (!version) return tl::unexpected(version.error());
  snmp.Version = *version;
  // Lowercased so "TCP" or "Udp" match. An empty protocol means UDP, and the error quotes the text
  // as it was sent.
  std::string transport = options.protocol();
  std::transform(transport.begin(), transport.end(), transport.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (transport.empty()) transport = "udp";
  if (transport != "udp" && transport != "tcp") {
    return tl::unexpected(errors::Errorf("unknown SNMP protocol '{}'", options.protocol()));
  }
  snmp.Transport = config::Transport{transport};
  // Port 0 (unset) becomes the standard SNMP port 161.
  snmp.Port = options.port() == 0 ? 161 : static_cast<std::uint16_t>(options.port());
  // Both casts stay in range: retries passed the range check above, and workers passed the int
  // bound at the top.
  snmp.Retries = static_cast<int>(shared.retries);
  snmp.Workers = static_cast<int>(shared.workers);
  snmp.CredentialName = options.credential_name();
  return snmp;
}

// The earlier single-set form as the current one.
pb::SNMPDiscoveryOptionsV2 FromEarlierForm(const pb::SNMPDiscoveryOptions& earlier) {
  // Copies the shared fields and the single set's fields into one-set V2 options, so both forms go
  // through the same conversion and checks.
  pb::SNMPDiscoveryOptionsV2 opts;
  opts.set_timeout(earlier.timeout());
  opts.set_retries(earlier.retries());
  opts.set_workers(earlier.workers());
  pb::SNMPOptions* set = opts.add_snmp_options();
  set->set_version(earlier.version());
  set->set_community(earlier.community());
  set->set_username(earlier.username());
  if (earlier.has_authentication()) *set->mutable_authentication() = earlier.authentication();
  if (earlier.has_privacy()) *set->mutable_privacy() = earlier.privacy();
  set->set_port(earlier.port());
  set->set_protocol(earlier.protocol());
  set->set_credential_name(earlier.credential_name());
  return opts;
}

// An empty value prints as "", so logs show that it was unset without showing a value that was
// set.
std::string Elided(const std::string& value) { return value.empty() ? "\"\"" : kElided; }

}  // namespace

errors::Result<std::vector<AddressPrefix>> PrefixStringsToPrefixes(
    const std::vector<std::string>& texts) {
  std::vector<AddressPrefix> prefixes;
  for (const std::string& text : texts) {
    std::string cidr = text;
    if (text.find('/') == std::string::npos) {
      cidr += text.find(':') == std::string::npos ? "/32" : "/128";
    }
    auto prefix = config::ParseAddressPrefix(cidr);
    // The first text that fails to parse fails the whole list.
    if (!prefix) return tl::unexpected(prefix.error());
    if (Mask(*prefix)) {
      logger::Info("unaligned discovery prefix updated", "requested", text, "scanning",
                   PrefixText(*prefix));
    }
    // Text is set after masking, so it names the network actually scanned.
    prefix->Text = PrefixText(*prefix);
    logger::Debugf("prefix {} bits {} bitlen {}", prefix->Text, prefix->Bits, MaxBits(*prefix));
    prefixes.push_back(std::move(*prefix));
  }
  return prefixes;
}

std::vector<AddressPrefix> DeduplicatePrefixes(const std::vector<AddressPrefix>& prefixes) {
  std::vector<AddressPrefix> kept;
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    bool covered = false;
    for (std::size_t j = 0; j < prefixes.size() && !covered; ++j) {
      if (i == j || !Overlaps(prefixes[i], prefixes[j])) continue;
      covered =
          prefixes[j].Bits < prefixes[i].Bits || (prefixes[j].Bits == prefixes[i].Bits && j < i);
    }
    if (!covered) kept.push_back(prefixes[i]);
  }
  return kept;
}

std::int64_t AddressCount(const std::vector<AddressPrefix>& ranges,
                          const std::vector<AddressPrefix>& exclusions) {
  long double total = 0;
  for (const AddressPrefix& range : ranges) {
    long double excluded = 0;
    bool entirely = false;
    for (const AddressPrefix& exclusion : exclusions) {
      if (!Overlaps(range, exclusion)) continue;
      if (exclusion.Bits <= range.Bits) {
        logger::Debugf("range {} is entirely excluded by {}", range.Text, exclusion.Text);
        entirely = true;
        break;
      }
      logger::Debugf("exclude {} blocks {} addresses from {}", exclusion.Text,
                     PrefixSize(exclusion), range.Text);
      excluded += PrefixSize(exclusion);
    }
    if (entirely) continue;
    logger::Debugf("range {} includes {} addresses after removing {} excluded", range.Text,
                   PrefixSize(range) - excluded, excluded);
    total += PrefixSize(range) - excluded;
  }
  // The clamp caps huge IPv6 totals at the largest int64 (two /64 ranges total 2^65) and keeps the
  // result from going negative.
  constexpr auto kMost = static_cast<long double>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::clamp(total, 0.0L, kMost));
}

errors::Result<std::vector<config::Snmp>> BuildSNMPSettings(const pb::StartDiscoveryRequest& req) {
  // The current form wins when both forms are set.
  const pb::SNMPDiscoveryOptionsV2 opts =
      req.has_snmp_opts() ? req.snmp_opts() : FromEarlierForm(req.snmp_options());
  // Without a set the workers would have nothing to try.
  if (opts.snmp_options_size() == 0 || (!req.has_snmp_opts() && !req.has_snmp_options())) {
    return tl::unexpected(errors::New("no credential sets specified"));
  }
  const SharedOptions shared{opts.timeout(), opts.retries(), opts.workers()};
  std::vector<config::Snmp> sets;
  // Sets are converted in request order, which is the order the Configurator tries them. The first
  // set that fails fails the whole request.
  for (const pb::SNMPOptions& options : opts.snmp_options()) {
    auto snmp = DiscoveryV2OptionsToSchemaSnmp(shared, options);
    if (!snmp) return tl::unexpected(snmp.error());
    sets.push_back(std::move(*snmp));
  }
  return sets;
}

errors::Result<InternalDiscoveryRequest> BuildInternalDiscoRequest(
    const pb::StartDiscoveryRequest& req, std::chrono::system_clock::time_point now,
    kit::runtime::Context parent) {
  // Checks run in the order of these steps, so a request with several faults reports only the
  // first. The address limit is checked before any credential set is converted.
  InternalDiscoveryRequest out;
  out.start = now;
  if (req.address_ranges_size() == 0) {
    return tl::unexpected(errors::New("no address ranges specified"));
  }
  if (req.id().empty()) return tl::unexpected(errors::New("request ID not set"));
  auto ranges = PrefixStringsToPrefixes(Texts(req.address_ranges()));
  if (!ranges) return tl::unexpected(ranges.error());
  // Exclusions are deduplicated as well, since AddressCount would otherwise count overlapping
  // exclusions twice.
  out.ranges = DeduplicatePrefixes(*ranges);
  auto exclusions = PrefixStringsToPrefixes(Texts(req.address_exclusions()));
  if (!exclusions) return tl::unexpected(exclusions.error());
  const std::vector<AddressPrefix> excluded = DeduplicatePrefixes(*exclusions);
  out.address_count = AddressCount(out.ranges, excluded);
  logger::Debugf("discovery id {}: expecting address count {}", req.id(), out.address_count);
  // The test is strictly greater, so a /8 of exactly 2^24 addresses passes. A refused request
  // never reaches the wholly-excluded warnings below.
  if (out.address_count > kMaxDiscoveryAddresses) {
    // The count saturates: past it the ranges hold at least that many.
    const bool saturated = out.address_count == std::numeric_limits<std::int64_t>::max();
    return tl::unexpected(errors::Errorf(
        "address ranges hold {}{} addresses, more than the {} one discovery may scan",
        saturated ? "at least " : "", out.address_count, kMaxDiscoveryAddresses));
  }
  out.cluster = config::Cluster{req.id(), out.ranges, excluded, kDiscoveryGroup};
  auto sets = BuildSNMPSettings(req);
  if (!sets) return tl::unexpected(sets.error());
  out.snmp_settings = std::move(*sets);
  // Read from the same form BuildSNMPSettings used. The cast is in range because that conversion
  // has already refused workers beyond int.
  out.workers = static_cast<int>(req.has_snmp_opts() ? req.snmp_opts().workers()
                                                     : req.snmp_options().workers());
  for (const AddressPrefix& range : out.ranges) {
    if (!config::WhollyWithin(range, excluded)) continue;
    logger::Warn(fmt::format("discovery id {}: range {} lies wholly within the request's "
                             "exclusions, so none of its addresses is scanned",
                             req.id(), range.Text),
                 "id", req.id(), "range", range.Text);
  }
  out.req = req;
  // The context derives from parent and not from any call's context. cancel ends only this context
  // and the contexts made from it.
  std::tie(out.ctx, out.cancel) = kit::runtime::WithCancel(std::move(parent));
  return out;
}

// The community is elided even when empty. Username and context name show "" when empty. Passwords
// are elided whenever their message is present. Type names, version, port, protocol and credential
// name print as given.
std::string KeepYourSecrets(const pb::SNMPOptions& options) {
  std::string auth = "nil";
  if (options.has_authentication()) {
    auth = fmt::format("&SNMPv3Authentication{{AuthenticationType:{}, Password:{}}}",
                       kit::gotext::Quote(AuthName(options.authentication())), kElided);
  }
  std::string priv = "nil";
  if (options.has_privacy()) {
    priv = fmt::format("&SNMPv3Privacy{{PrivacyType:{}, Password:{}}}",
                       kit::gotext::Quote(PrivName(options.privacy())), kElided);
  }
  return fmt::format(
      "&SNMPOptions{{Version:{}, Community:{}, Username:{}, Authentication:{}, Privacy:{}, "
      "Port:{}, Protocol:{}, CredentialName:{}, ContextName:{}}}",
      kit::gotext::Quote(options.version()), kElided, Elided(options.username()), auth, priv,
      options.port(), kit::gotext::Quote(options.protocol()),
      kit::gotext::Quote(options.credential_name()), Elided(options.context_name()));
}

// Shows the range and exclusion texts and which options forms are present, never what those forms
// contain.
std::string DescribeRequest(const pb::StartDiscoveryRequest& req) {
  std::vector<std::string> ranges, exclusions;
  for (const auto& text : req.address_ranges()) ranges.push_back(kit::gotext::Quote(text));
  for (const auto& text : req.address_exclusions()) exclusions.push_back(kit::gotext::Quote(text));
  return fmt::format(
      "&StartDiscoveryRequest{{Id:{}, AddressRanges:[]string{{{}}}, AddImmediately:{}, "
      "SnmpOptions:{}, AddressExclusions:[]string{{{}}}, SnmpOpts:{}}}",
      kit::gotext::Quote(req.id()), fmt::join(ranges, ", "), req.add_immediately(),
      req.has_snmp_options() ? "(*SNMPDiscoveryOptions)(set)" : "(*SNMPDiscoveryOptions)(nil)",
      fmt::join(exclusions, ", "),
      req.has_snmp_opts() ? "(*SNMPDiscoveryOptionsV2)(set)" : "(*SNMPDiscoveryOptionsV2)(nil)");
}

// Reports only how many credential sets there are, none of their fields.
std::string DescribeOptions(const pb::SNMPDiscoveryOptionsV2& opts) {
  return fmt::format(
      "&SNMPDiscoveryOptionsV2{{Timeout:{}, Retries:{}, Workers:{}, SnmpOptions:[]*SNMPOptions{{"
      "len:{}}}}}",
      kit::gotext::Quote(opts.timeout()), opts.retries(), opts.workers(), opts.snmp_options_size());
}

void Configurator::Advance() {
  // Callers must check HasNext first; stepping past the last set is reported through CheckNoErrf.
  if (!HasNext()) {
    kit::precond::CheckNoErrf(errors::New("configurator invariant"),
                              "advancing configurator past end: current {} len {} configurator {}",
                              current_, configs_.size(), "Configurator");
  }
  ++current_;
}

std::shared_ptr<config::DeviceConfigurator> Configurator::Clone() const {
  // Copies the sets into a fresh Configurator whose index starts at 0, so each clone tries from
  // the first set whatever position this one has reached.
  return std::make_shared<Configurator>(configs_);
}

void Configurator::Configure(config::Device& device) const {
  // Settings are merged from the current set alone, so at least one set is needed. Only these four
  // blocks are copied onto the device.
  const config::Settings merged = config::CreateWith({&configs_[current_]});
  device.Config.Ping = merged.Ping;
  device.Config.Snmp = merged.Snmp;
  device.Config.Gnmi = merged.Gnmi;
  device.Config.LegacyMetadata = merged.LegacyMetadata;
  device.Configured = true;
}

}  // namespace zendor::socket

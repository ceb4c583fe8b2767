/*
 * Tests request conversion. A table runs each set of ranges and exclusions through the prefix
 * helpers and through BuildInternalDiscoRequest, and captures the process log to see which ranges
 * are warned of as wholly excluded. Further tests check that both options forms convert into SNMP
 * blocks, that the Configurator steps and clones correctly, that each refusal has its exact text,
 * and that the log descriptions carry no credential.
 */
#include "socket/discovery_request.h"

#include <cstdint>
#include <limits>

#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/device.h"
#include "logger/process.h"
#include "logger/testing/capture_writer.h"

namespace zendor::socket {
namespace {

namespace pb = tarvix::dravin::proxy::v202312;

// Parses with protobuf's JSON mapping. A parse failure is recorded as a test failure, not an
// abort, so the case still runs on.
pb::StartDiscoveryRequest Request(const std::string& json) {
  pb::StartDiscoveryRequest request;
  EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(json, &request).ok()) << json;
  return request;
}

// A request over ranges and exclusions with one v2c credential set.
std::string WithRanges(const std::string& ranges, const std::string& exclusions = "[]") {
  // One fixed credential set (2s timeout, 1 retry, 4 workers, v2c), so that only ranges and
  // exclusions vary between cases.
  return R"({"id":"d1","address_ranges":)" + ranges + R"(,"address_exclusions":)" + exclusions +
         R"(,"snmp_opts":{"timeout":"2s","retries":1,"workers":4,)"
         R"("snmp_options":[{"version":"v2c","community":"public"}]}})";
}

// Collects the canonical texts, so results can be compared as strings.
std::vector<std::string> Texts(const std::vector<config::AddressPrefix>& prefixes) {
  std::vector<std::string> texts;
  for (const auto& prefix : prefixes) texts.push_back(prefix.Text);
  return texts;
}

TEST(DiscoveryRequestTest, RangesAreMaskedDeduplicatedAndCounted) {
  // count is what AddressCount returns, and also the built request's address_count whenever it is
  // within the limit.
  const struct {
    const char* name;
    std::string ranges, exclusions;
    std::vector<std::string> scanned;
    std::int64_t count;
    // Warned of as wholly excluded.
    std::vector<std::string> unscanned;
  } cases[] = {
      {"an address inside a range is dropped, an exclusion subtracts",
       R"(["10.0.0.0/30","10.0.0.1"])",
       R"(["10.0.0.2/32"])",
       {"10.0.0.0/30"},
       3, {}},
      {"host bits are masked", R"(["10.0.0.5/30"])", "[]", {"10.0.0.4/30"}, 4, {}},
      {"an exclusion containing the range leaves nothing",
       R"(["10.0.0.0/24"])",
       R"(["10.0.0.0/16"])",
       {"10.0.0.0/24"},
       0,
       {"10.0.0.0/24"}},
      {"exclusions that together take one range leave the other",
       R"(["10.0.0.0/30","10.0.1.0/30"])",
       R"(["10.0.0.0/31","10.0.0.2/31","10.0.1.0/32"])",
       {"10.0.0.0/30", "10.0.1.0/30"},
       3,
       {"10.0.0.0/30"}},
      {"exclusions with a gap leave its address",
       R"(["10.0.0.0/30"])",
       R"(["10.0.0.0/31","10.0.0.3/32"])",
       {"10.0.0.0/30"},
       1, {}},
      {"equal ranges count once",
       R"(["192.168.1.0/24","192.168.1.0/24"])",
       "[]",
       {"192.168.1.0/24"},
       256, {}},
      {"a shorter range later covers an earlier one",
       R"(["10.1.2.0/24","10.1.0.0/16"])",
       "[]",
       {"10.1.0.0/16"},
       65536, {}},
      {"an IPv6 exclusion never touches an IPv4 range",
       R"(["10.0.0.0/30","fd00::/126"])",
       R"(["::/0"])",
       {"10.0.0.0/30", "fd00::/126"},
       4,
       {"fd00::/126"}},
      {"counts past the signed range saturate",
       R"(["2001:db8::/64","2001:db9::/64"])",
       "[]",
       {"2001:db8::/64", "2001:db9::/64"},
       std::numeric_limits<std::int64_t>::max(), {}},
      {"exclusions past the signed range leave a larger range saturated",
       R"(["2001:db8::/32"])",
       R"(["2001:db8:1::/64","2001:db8:2::/64"])",
       {"2001:db8::/32"},
       std::numeric_limits<std::int64_t>::max(), {}},
      {"exclusions that take all of a large range leave nothing",
       R"(["2001:db8::/64"])",
       R"(["2001:db8::/65","2001:db8:0:0:8000::/65"])",
       {"2001:db8::/64"},
       0,
       {"2001:db8::/64"}},
  };
  // Applies the same parse, mask and dedup steps that BuildInternalDiscoRequest applies, so helper
  // results and the built request should agree.
  const auto prefixes = [](const std::string& json) {
    std::vector<std::string> texts = nlohmann::json::parse(json);
    return DeduplicatePrefixes(PrefixStringsToPrefixes(texts).value());
  };
  // Each captured line is a JSON entry: "l" holds the level, "m" the message, and logged fields
  // such as "range" appear as their own keys.
  auto log = std::make_shared<logger::CaptureWriter>();
  logger::SetUpProcessLogger(log);
  for (const auto& c : cases) {
    const std::vector<config::AddressPrefix> ranges = prefixes(c.ranges);
    EXPECT_EQ(Texts(ranges), c.scanned) << c.name;
    EXPECT_EQ(AddressCount(ranges, prefixes(c.exclusions)), c.count) << c.name;
    // Cleared so that only this case's build warnings are counted; the helper calls above log too.
    log->Clear();
    // A default time point is enough here, since start is not checked.
    auto built = BuildInternalDiscoRequest(Request(WithRanges(c.ranges, c.exclusions)), {});
    std::vector<std::string> unscanned;
    for (const auto& line : log->Entries()) {
      const auto entry = nlohmann::json::parse(line);
      if (entry["l"] == "warn") {
        EXPECT_EQ(entry["m"], "discovery id d1: range " + entry["range"].get<std::string>() +
                                  " lies wholly within the request's exclusions, so none of its "
                                  "addresses is scanned");
        unscanned.push_back(entry["range"]);
      }
    }
    EXPECT_EQ(unscanned, c.unscanned) << c.name;
    // The saturating IPv6 cases exceed kMaxDiscoveryAddresses. The builder refuses them before it
    // warns, so their unscanned lists are empty.
    if (c.count > kMaxDiscoveryAddresses) {
      // Too many to scan: refused.
      ASSERT_FALSE(built) << c.name;
      EXPECT_TRUE(built.error().Message().starts_with("address ranges hold at least "))
          << built.error().Message();
      continue;
    }
    ASSERT_TRUE(built) << c.name << ": " << built.error().Message();
    EXPECT_EQ(Texts(built->ranges), c.scanned) << c.name;
    EXPECT_EQ(built->address_count, c.count) << c.name;
    EXPECT_EQ(built->cluster.Name, "d1");
    EXPECT_EQ(built->cluster.Group, "nogroup");
    // The context is still live right after building, since nothing has cancelled it.
    EXPECT_FALSE(built->ctx.Err());
  }
}

TEST(DiscoveryRequestTest, CredentialSetsBecomeSnmpBlocks) {
  // Two sets: a v2c set relying on defaults, and a v3 set with TCP, its own port, an
  // authentication enum and a privacy text.
  auto built = BuildInternalDiscoRequest(
      Request(
          R"({"id":"d2","address_ranges":["10.0.0.1"],"snmp_opts":{"timeout":"1500ms",)"
          R"("retries":2,"workers":3,"snmp_options":[)"
          R"({"version":"V2C","community":"c1","credential_name":"first"},)"
          R"({"version":"v3","username":"u","protocol":"TCP","port":1161,"context_name":"ctx",)"
          R"("authentication":{"protocol":"SNM_PV3_AUTHENTICATION_TYPE_SHA256","password":"ap"},)"
          R"("privacy":{"privacy_type":"aes256c","password":"pp"}}]}})"),
      {});
  ASSERT_TRUE(built) << built.error().Message();
  ASSERT_EQ(built->snmp_settings.size(), 2u);
  EXPECT_EQ(built->workers, 3);
  const config::Snmp& first = built->snmp_settings[0];
  // "V2C" in uppercase still converts to V2c.
  EXPECT_EQ(first.Version, config::Version::V2c);
  EXPECT_EQ(first.Community->Value(), "c1");
  // Unset protocol and port become udp and 161.
  EXPECT_EQ(first.Transport.Name, "udp");
  EXPECT_EQ(first.Port, 161);
  // "1500ms" parses as a Go-style duration.
  EXPECT_EQ(first.Timeout, std::chrono::milliseconds(1500));
  EXPECT_EQ(first.Retries, 2);
  EXPECT_EQ(first.Workers, 3);
  EXPECT_EQ(first.CredentialName, "first");
  EXPECT_FALSE(first.Authentication);
  const config::Snmp& second = built->snmp_settings[1];
  EXPECT_EQ(second.Version, config::Version::V3);
  // "TCP" is lowercased before it is checked.
  EXPECT_EQ(second.Transport.Name, "tcp");
  EXPECT_EQ(second.Port, 1161);
  EXPECT_EQ(second.Username->Value(), "u");
  EXPECT_EQ(second.ContextName->Value(), "ctx");
  ASSERT_TRUE(second.Authentication);
  // The enum name SNM_PV3_AUTHENTICATION_TYPE_SHA256 is cut down to its suffix SHA256 before
  // lookup.
  EXPECT_EQ(second.Authentication->Protocol, snmplib::AuthProtocol::SHA256);
  EXPECT_EQ(second.Authentication->Password.Value(), "ap");
  ASSERT_TRUE(second.Privacy);
  EXPECT_EQ(second.Privacy->Protocol, snmplib::PrivProtocol::AES256C);

  // The earlier single-set form brings its own workers, timeout and retries.
  auto earlier = BuildInternalDiscoRequest(
      Request(
          R"({"id":"d3","address_ranges":["10.0.0.1"],"snmp_options":{"version":"v1",)"
          R"("community":"old","timeout":"3s","retries":4,"workers":7,"credential_name":"e"}})"),
      {});
  ASSERT_TRUE(earlier) << earlier.error().Message();
  ASSERT_EQ(earlier->snmp_settings.size(), 1u);
  // With snmp_opts absent, workers are read from the earlier message.
  EXPECT_EQ(earlier->workers, 7);
  EXPECT_EQ(earlier->snmp_settings[0].Version, config::Version::V1);
  EXPECT_EQ(earlier->snmp_settings[0].Timeout, std::chrono::seconds(3));
  EXPECT_EQ(earlier->snmp_settings[0].Retries, 4);
  EXPECT_EQ(earlier->snmp_settings[0].CredentialName, "e");

  // Each pass gives the device the set's SNMP block and the ping settings.
  config::Ping ping;
  ping.Count = 2;
  std::vector<config::Settings> sets;
  // The same ping block is paired with each SNMP set.
  for (const auto& snmp : built->snmp_settings) sets.push_back({ping, snmp, {}, {}});
  Configurator configurator(sets);
  // The test works on a clone, so the original keeps its position at the first set, which the last
  // check relies on.
  auto pass = configurator.Clone();
  config::Device device;
  pass->Configure(device);
  EXPECT_TRUE(device.Configured);
  EXPECT_EQ(device.Config.Snmp->CredentialName, "first");
  EXPECT_EQ(device.Config.Ping->Count, 2);
  // With two sets, one more remains after the first; after one Advance, none remains.
  ASSERT_TRUE(pass->HasNext());
  pass->Advance();
  pass->Configure(device);
  EXPECT_EQ(device.Config.Snmp->Username->Value(), "u");
  EXPECT_FALSE(pass->HasNext());
  // A fresh clone starts over at the first set, even though the pass has advanced.
  EXPECT_TRUE(configurator.Clone()->HasNext());
}

TEST(DiscoveryRequestTest, RequestErrors) {
  // Each case breaks one thing in an otherwise valid request, and the message must match exactly.
  const std::string ranges = R"("id":"d4","address_ranges":["10.0.0.0/30"])";
  // Opens an options object with a valid timeout and workers; each case appends its sets and
  // closes the object.
  const std::string opts = R"(,"snmp_opts":{"timeout":"2s","workers":2,"snmp_options":[)";
  // With no timeout field the duration text is empty, and it fails to parse before any range check
  // runs. An empty version gives an error that ends in a space.
  const struct {
    const char* name;
    std::string json;
    std::string error;
  } cases[] = {
      {"no ranges", R"({"id":"d4"})", "no address ranges specified"},
      {"no id", R"({"address_ranges":["10.0.0.1"]})", "request ID not set"},
      {"bad address", R"({"id":"d4","address_ranges":["10.0.0.300"]})",
       "invalid CIDR address: 10.0.0.300/32"},
      {"bad exclusion", "{" + ranges + R"(,"address_exclusions":["10.0.0.0/40"]})",
       "invalid CIDR address: 10.0.0.0/40"},
      {"no credential set", "{" + ranges + "}", "no credential sets specified"},
      {"an empty list of sets", "{" + ranges + opts + "]}}", "no credential sets specified"},
      {"no workers",
       "{" + ranges + R"(,"snmp_opts":{"timeout":"2s","snmp_options":[{"version":"v2c"}]}})",
       "no workers specified"},
      {"workers beyond int",
       "{" + ranges +
           R"(,"snmp_opts":{"timeout":"2s","workers":4294967295,)"
           R"("snmp_options":[{"version":"v2c"}]}})",
       "workers 4294967295 out of range, at most 2147483647"},
      {"workers beyond int in the earlier form",
       "{" + ranges +
           R"(,"snmp_options":{"version":"v2c","timeout":"2s","workers":2147483648}})",
       "workers 2147483648 out of range, at most 2147483647"},
      {"empty timeout",
       "{" + ranges + R"(,"snmp_opts":{"workers":2,"snmp_options":[{"version":"v2c"}]}})",
       "time: invalid duration \"\""},
      {"empty version", "{" + ranges + opts + R"({"community":"c"}]}})", "unknown SNMP version "},
      {"sctp", "{" + ranges + opts + R"({"version":"v2c","protocol":"Sctp"}]}})",
       "unknown SNMP protocol 'Sctp'"},
      {"an enumeration's NO_AUTH is no protocol",
       "{" + ranges + opts +
           R"({"version":"v3","authentication":)"
           R"({"protocol":"SNM_PV3_AUTHENTICATION_TYPE_NO_AUTH"}}]}})",
       "invalid authentication protocol: AUTH"},
      {"unknown privacy text",
       "{" + ranges + opts + R"({"version":"v3","privacy":{"privacy_type":"rot13"}}]}})",
       "invalid privacy protocol: rot13"},
      {"negative timeout",
       "{" + ranges +
           R"(,"snmp_opts":{"timeout":"-1s","workers":2,"snmp_options":[{"version":"v2c"}]}})",
       "timeout: -1s is out of range [10ms, 1h0m0s]"},
      {"timeout of years",
       "{" + ranges +
           R"(,"snmp_opts":{"timeout":"99999h","workers":2,"snmp_options":[{"version":"v2c"}]}})",
       "timeout: 99999h0m0s is out of range [10ms, 1h0m0s]"},
      {"retries beyond the range",
       "{" + ranges +
           R"(,"snmp_opts":{"timeout":"2s","retries":4000000000,"workers":2,)"
           R"("snmp_options":[{"version":"v2c"}]}})",
       "retries: 4000000000 is out of range [0, 10]"},
  };
  // NO_AUTH is refused because its nonzero enum makes the authentication count as present, and its
  // suffix AUTH names no protocol. The earlier form goes through the same workers bound.
  for (const auto& c : cases) {
    auto built = BuildInternalDiscoRequest(Request(c.json), {});
    ASSERT_FALSE(built) << c.name;
    EXPECT_EQ(built.error().Message(), c.error) << c.name;
  }
}

TEST(DiscoveryRequestTest, LogTextsHoldNoCredential) {
  // Every credential field of both forms holds "s3cret", so a single search shows that none is
  // printed. The earlier form's community is present, but DescribeRequest only reports that form
  // as set.
  auto request = Request(
      R"({"id":"d5","address_ranges":["10.0.0.1"],"snmp_options":{"community":"s3cret-old"},)"
      R"("snmp_opts":{"timeout":"2s","workers":1,"snmp_options":[{"version":"v3",)"
      R"("community":"s3cret-c","username":"s3cret-u","context_name":"s3cret-x",)"
      R"("authentication":{"authentication_type":"sha","password":"s3cret-a"},)"
      R"("privacy":{"protocol":"SNM_PV3_PRIVACY_TYPE_AES","password":"s3cret-p"}}]}})");
  const std::string text = DescribeRequest(request) + DescribeOptions(request.snmp_opts()) +
                           KeepYourSecrets(request.snmp_opts().snmp_options(0));
  // Type names stay visible: the text "sha" as given, and AES taken from the privacy enum's
  // suffix.
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(AuthenticationType:"sha", Password:(elided))"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(PrivacyType:"AES", Password:(elided))"), std::string::npos) << text;
}

}  // namespace
}  // namespace zendor::socket

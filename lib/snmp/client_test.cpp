/*
 * Tests the SNMP Client against a FakeAgent, which runs a handler on each request it gets and
 * sends back every datagram the handler returns. Helpers build answers by decoding the request, so
 * each answer echoes its version, community and request id. Counters hook the client's OnSent,
 * OnReceived and OnRetry callbacks. A ManualClock driven by Drive lets timeouts pass only when a
 * test allows it. The tests cover Connect's checks of settings, skipping of mismatched or
 * undecodable answers, timeouts and retries, cancellation, walk bounds, and SNMPv3 discovery,
 * authentication and rediscovery, and each test connects before it sends.
 */
#include "lib/snmp/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "lib/snmp/message.h"
#include "lib/snmp/testing/fake_agent.h"
#include "lib/snmp/usm_crypto.h"

namespace snmplib {
namespace {

using namespace std::chrono_literals;
using testing::FakeAgent;
using Vars = std::vector<Variable>;

// The answer to a community request: same request id (shifted by id_delta).
std::string Answer(const std::string& request, Vars vars, std::int32_t status = 0,
                   std::int32_t id_delta = 0) {
  // The request is decoded so that the answer carries the request's version, community and id.
  // With id_delta 7 the answer names id+7, which the client must take for an answer to some other
  // request.
  auto in = DecodeCommunityMessage(request);
  EXPECT_TRUE(in) << in.error().Message();
  CommunityMessage out{in->Version, in->Community, {}};
  out.Pdu.Type = PduType::GetResponse;
  out.Pdu.RequestId = in->Pdu.RequestId + id_delta;
  out.Pdu.ErrorStatus = status;
  out.Pdu.Variables = std::move(vars);
  return *EncodeCommunityMessage(out);
}

Variable Str(std::string name, std::string value) {
  return {std::move(name), Asn1BER::OctetString, std::move(value)};
}

// The fields are atomic because tests read them while a request spawned with SpawnFuture is still
// running elsewhere.
struct Counters {
  std::atomic<int> sent{0}, received{0}, retried{0};
  // The lambdas capture this, so the Counters must outlive every request the client makes. Each
  // call replaces any hooks set before it.
  void Attach(Client& c) {
    c.OnSent = [this] { ++sent; };
    c.OnReceived = [this] { ++received; };
    c.OnRetry = [this] { ++retried; };
  }
};

// Loopback, community "public", a 5s timeout and one retry; tests change fields on the returned
// client before Connect.
std::unique_ptr<Client> MakeClient(std::uint16_t port, runtime::Context ctx = runtime::Background(),
                                   const runtime::Clock& clock = runtime::RealClock()) {
  auto client = std::make_unique<Client>(runtime::Runtime::Process().Blocking(), ctx, clock);
  client->Target = "127.0.0.1";
  client->Port = port;
  client->Community = "public";
  client->Timeout = 5s;
  client->Retries = 1;
  return client;
}

// Polls the future every 1ms and moves the manual clock by step only while the client has a timer
// pending, so time never runs ahead of a timer the client has yet to arm. With step equal to the
// 5s Timeout, each pass lets exactly one deadline expire.
template <class T>
T Drive(std::future<T>& future, runtime::ManualClock& clock, std::chrono::nanoseconds step) {
  runtime::WaitFor("the request to end", [&] {
    if (future.wait_for(1ms) == std::future_status::ready) return true;
    if (clock.PendingTimers() > 0) clock.Advance(step);
    return false;
  });
  return future.get();
}

TEST(Client, ConnectAppliesDefaultsAndRefusesBadSettings) {
  FakeAgent agent([](const std::string&) { return std::vector<std::string>{}; });
  auto client = MakeClient(agent.Port());
  ASSERT_FALSE(runtime::Await(client->Connect()));
  EXPECT_EQ(client->Transport, "udp");
  EXPECT_EQ(client->MaxOids, 60);
  // 61 names exceed the default MaxOids of 60, so Get fails before anything is sent, and the agent
  // sees no requests.
  auto get = runtime::Await(client->Get(std::vector<std::string>(61, "1.3.6.1.2.1.1.1.0")));
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().Message(), "oid count (61) is greater than MaxOids (60)");
  EXPECT_EQ(agent.Requests(), 0);

  auto negative = MakeClient(agent.Port());
  negative->MaxOids = -1;
  // Connect's error is truthy when set. A negative MaxOids, an unknown transport and a privacy
  // flag with NoPriv are each refused.
  EXPECT_TRUE(runtime::Await(negative->Connect()));
  auto sctp = MakeClient(agent.Port());
  sctp->Transport = "sctp";
  EXPECT_TRUE(runtime::Await(sctp->Connect()));
  auto v3 = MakeClient(agent.Port());
  v3->Version = Version::V3;
  v3->MsgFlags = kFlagAuth | kFlagPriv;
  v3->SecurityParameters = {"user", AuthProtocol::SHA, "authpass1", PrivProtocol::NoPriv, ""};
  EXPECT_TRUE(runtime::Await(v3->Connect()));
  v3->SecurityParameters.PrivacyProtocol = PrivProtocol::AES;
  v3->SecurityParameters.PrivacyPassphrase = "privpass1";
  // Once AES and a passphrase are given, Connect accepts the settings and adds the reportable flag
  // to MsgFlags.
  EXPECT_FALSE(runtime::Await(v3->Connect()));
  EXPECT_EQ(v3->MsgFlags, kFlagAuth | kFlagPriv | kFlagReportable);
}

TEST(Client, GetSkipsAnswersToOtherRequests) {
  // Each request gets two answers: the first carries id+7 and is skipped, then the matching one
  // ends the request. That gives one send, two receipts and no retry.
  FakeAgent agent([](const std::string& request) {
    Vars vars{Str(".1.3.6.1.2.1.1.5.0", "router")};
    return std::vector<std::string>{Answer(request, vars, 0, 7), Answer(request, vars)};
  });
  auto client = MakeClient(agent.Port());
  Counters counters;
  counters.Attach(*client);
  ASSERT_FALSE(runtime::Await(client->Connect()));
  auto got = runtime::Await(client->Get({"1.3.6.1.2.1.1.5.0"}));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Variables, Vars{Str(".1.3.6.1.2.1.1.5.0", "router")});
  EXPECT_EQ(counters.sent, 1);
  EXPECT_EQ(counters.received, 2);
  EXPECT_EQ(counters.retried, 0);
}

TEST(Client, UndecodableAnswersAreDiscardedAndLargeOnesDecode) {
  std::string reply;
  bool then_good = false;
  FakeAgent agent([&](const std::string& request) {
    // The 60000-byte value makes the good answer large; the test checks that the whole value comes
    // back.
    std::string good = Answer(request, {Str(".1.3.6.1.2.1.1.5.0", std::string(60000, 'x'))});
    std::vector<std::string> out;
    // Cutting the last 5 bytes leaves an encoding whose lengths run past its end.
    if (reply == "truncated") out.push_back(good.substr(0, good.size() - 5));
    if (reply == "overlong") out.push_back(std::string("\x30\x84\x7f\xff\xff\xff\x02\x01\x01", 9));
    if (reply == "garbage") out.push_back(std::string("\xff\x00 garbage", 10));
    if (then_good) out.push_back(good);
    return out;
  });
  runtime::ManualClock clock;
  auto client = MakeClient(agent.Port(), runtime::Background(), clock);
  // With no retries, one expired timeout ends the request with "after 0 retries".
  client->Retries = 0;
  Counters counters;
  counters.Attach(*client);
  ASSERT_FALSE(runtime::Await(client->Connect()));
  // Each bad kind is tried first with a good answer after it, which must win, and then alone,
  // which must time out.
  for (bool good_follows : {true, false}) {
    then_good = good_follows;
    for (const char* kind : {"truncated", "overlong", "garbage"}) {
      reply = kind;
      counters.received = 0;
      auto future = runtime::SpawnFuture(client->Get({"1.3.6.1.2.1.1.5.0"}));
      if (good_follows) {
        // The manual clock stands still: only the good answer ends the request.
        ASSERT_EQ(future.wait_for(10s), std::future_status::ready) << kind;
        auto got = runtime::Ready(future, "the request");
        ASSERT_TRUE(got) << kind << ": " << got.error().Message();
        EXPECT_EQ(std::get<std::string>(got->Variables.at(0).Value).size(), 60000u);
        // Two receipts: the bad datagram and the good one.
        EXPECT_EQ(counters.received, 2) << kind;
        continue;
      }
      // The bad datagram is read before the timeout is let pass.
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (counters.received < 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
      }
      ASSERT_EQ(counters.received, 1) << kind << ": nothing received";
      // Only now is the manual clock advanced, so the timeout cannot fire before the bad datagram
      // has been read and discarded.
      auto got = Drive(future, clock, client->Timeout);
      ASSERT_FALSE(got) << kind;
      EXPECT_EQ(got.error().Message(), "request timeout (after 0 retries)") << kind;
    }
  }
}

TEST(Client, SilentAgentTimesOutAfterItsRetries) {
  FakeAgent agent([](const std::string&) { return std::vector<std::string>{}; });
  runtime::ManualClock clock;
  auto client = MakeClient(agent.Port(), runtime::Background(), clock);
  // Two retries mean three sends in all, each ended by one timeout that Drive lets pass.
  client->Retries = 2;
  Counters counters;
  counters.Attach(*client);
  ASSERT_FALSE(runtime::Await(client->Connect()));
  auto future = runtime::SpawnFuture(client->Get({"1.3.6.1.2.1.1.5.0"}));
  auto got = Drive(future, clock, client->Timeout);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "request timeout (after 2 retries)");
  ASSERT_NE(errors::As<TimeoutError>(got.error()), nullptr);
  EXPECT_EQ(counters.sent, 3);
  EXPECT_EQ(counters.retried, 2);
  EXPECT_EQ(counters.received, 0);
  // The agent's thread may still be reading resends the client has sent.
  runtime::WaitFor("the agent to read every resend", [&] { return agent.Requests() >= 3; });
  // Exactly three: no send happens after the request gave up.
  EXPECT_EQ(agent.Requests(), 3);
}

TEST(Client, EndedContextStopsRequestsAndResends) {
  FakeAgent agent([](const std::string&) { return std::vector<std::string>{}; });
  runtime::ManualClock clock;
  auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
  auto client = MakeClient(agent.Port(), ctx, clock);
  client->Retries = 5;
  Counters counters;
  counters.Attach(*client);
  ASSERT_FALSE(runtime::Await(client->Connect()));
  auto future = runtime::SpawnFuture(client->Get({"1.3.6.1.2.1.1.5.0"}));
  // Waits until the client has armed its answer timer, so the cancel lands while the request is
  // waiting for an answer.
  clock.BlockUntilPending(1);
  cancel();
  auto got = runtime::Ready(future, "the request");
  ASSERT_FALSE(got);
  EXPECT_TRUE(errors::Is(got.error(), runtime::Canceled)) << got.error().Message();
  // The client's context stays ended, so a later Get also fails as Canceled, and sent stays at 1.
  auto again = runtime::Await(client->Get({"1.3.6.1.2.1.1.5.0"}));
  ASSERT_FALSE(again);
  EXPECT_TRUE(errors::Is(again.error(), runtime::Canceled));
  // Retries is 5, yet cancellation stops every resend.
  EXPECT_EQ(counters.sent, 1);
  EXPECT_EQ(counters.retried, 0);
}

// The deadline of the greatest timeout lies at the end of time: the request
// waits for its answer until its context ends, and no time passing ends it.
TEST(Client, GreatestTimeoutWaitsUntilTheContextEnds) {
  FakeAgent agent([](const std::string&) { return std::vector<std::string>{}; });
  runtime::ManualClock clock;
  auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
  auto client = MakeClient(agent.Port(), ctx, clock);
  client->Timeout = std::chrono::nanoseconds::max();
  client->Retries = 0;
  ASSERT_FALSE(runtime::Await(client->Connect()));
  // The counters are attached after Connect, so only the request's own traffic is counted.
  Counters counters;
  counters.Attach(*client);
  auto future = runtime::SpawnFuture(client->Get({"1.3.6.1.2.1.1.5.0"}));
  runtime::WaitFor("the request to be sent", [&] { return counters.sent == 1; });
  clock.BlockUntilPending(1);
  // A century of manual time passes without ending the request; only the cancel below ends it.
  clock.Advance(24h * 365 * 100);
  cancel();
  auto got = runtime::Ready(future, "the request");
  ASSERT_FALSE(got);
  EXPECT_TRUE(errors::Is(got.error(), runtime::Canceled)) << got.error().Message();
}

// An agent whose GETNEXT answers are scripted by the requested name.
std::vector<std::string> ScriptedWalk(const std::string& request,
                                      const std::map<std::string, Variable>& next) {
  // The result of the decode is not checked here, so the agent assumes every request decodes.
  auto in = DecodeCommunityMessage(request);
  const std::string& name = in->Pdu.Variables.at(0).Name;
  if (in->Pdu.Type == PduType::GetRequest) {
    // A GET is answered with Integer 42 under the name it asked for.
    return {Answer(request, {{name, Asn1BER::Integer, std::int64_t{42}}})};
  }
  auto it = next.find(name);
  // A name missing from the script gets error status 2 with a Null binding. In the "ends on error
  // status" case this ends the walk after two names without an error.
  if (it == next.end()) return {Answer(request, {{name, Asn1BER::Null, {}}}, 2)};
  return {Answer(request, {it->second})};
}

TEST(Client, WalkEndsWhenNamesDoNotIncrease) {
  const std::string root = ".1.3.6.1.2.1.2.2.1.2";
  struct Case {
    const char* name;
    std::map<std::string, Variable> next;
    std::string error;
    std::size_t seen;
  };
  // Traces: "repeated" returns .1 twice and fails after one name. "backwards" goes .5 then .3 and
  // fails. In "leaves the subtree", .3.1 lies outside root .2, so the walk ends cleanly with one
  // name. In "sibling with a longer arc", .20.1 shares the text ".2" with the root but arc 20 is
  // not arc 2, so it is outside too.
  const Case cases[] = {
      {"repeated",
       {{root, Str(root + ".1", "a")}, {root + ".1", Str(root + ".1", "a")}},
       "OID not increasing: " + root + ".1", 1},
      {"backwards",
       {{root, Str(root + ".5", "a")}, {root + ".5", Str(root + ".3", "b")}},
       "OID not increasing: " + root + ".3", 1},
      {"ends on error status",
       {{root, Str(root + ".1", "a")}, {root + ".1", Str(root + ".2", "b")}}, "", 2},
      {"leaves the subtree",
       {{root, Str(root + ".1", "a")}, {root + ".1", Str(".1.3.6.1.2.1.2.2.1.3.1", "b")}}, "", 1},
      {"sibling with a longer arc",
       {{root, Str(root + ".1", "a")}, {root + ".1", Str(".1.3.6.1.2.1.2.2.1.20.1", "b")}}, "", 1},
  };
  for (const Case& c : cases) {
    FakeAgent agent([&](const std::string& request) { return ScriptedWalk(request, c.next); });
    auto client = MakeClient(agent.Port());
    ASSERT_FALSE(runtime::Await(client->Connect()));
    // The walk starts from the root without its leading dot, while the agent's names carry one.
    auto walked = runtime::Await(client->WalkAll(root.substr(1)));
    if (c.error.empty()) {
      ASSERT_TRUE(walked) << c.name << ": " << walked.error().Message();
      EXPECT_EQ(walked->size(), c.seen) << c.name;
    } else {
      ASSERT_FALSE(walked) << c.name;
      EXPECT_EQ(walked.error().Message(), c.error) << c.name;
    }
  }
}

TEST(Client, EndlessWalksStopAtTheirBounds) {
  // Every name has a successor inside the subtree.
  runtime::ManualClock clock;
  FakeAgent agent([&](const std::string& request) {
    auto in = DecodeCommunityMessage(request);
    // Every answer advances the shared manual clock by 1s, so elapsed walk time counts answers.
    clock.Advance(1s);
    // Appending ".1" gives a name that is always greater than the last and inside the subtree, so
    // only the bounds can end the walk.
    const std::string next = in->Pdu.Variables.at(0).Name + ".1";
    return std::vector<std::string>{Answer(request, {Str(next, "x")})};
  });
  struct Case {
    std::size_t max_variables;
    std::chrono::nanoseconds max_duration;
    std::string error;
    std::size_t seen;
  };
  const Case cases[] = {
      {5, 1h, "walk of .1.3.6.1.4.1.99: more than 5 variables", 5},
      {1000, 3s, "walk of .1.3.6.1.4.1.99: longer than 3s", 3},
  };
  for (const Case& c : cases) {
    auto client = MakeClient(agent.Port(), runtime::Background(), clock);
    client->MaxWalkVariables = c.max_variables;
    client->MaxWalkDuration = c.max_duration;
    ASSERT_FALSE(runtime::Await(client->Connect()));
    std::size_t seen = 0;
    // An empty Error from the collector lets the walk continue.
    auto err = runtime::Await(client->Walk("1.3.6.1.4.1.99", [&](const Variable&) {
      ++seen;
      return errors::Error{};
    }));
    ASSERT_TRUE(err) << c.error;
    EXPECT_EQ(err.Message(), c.error);
    EXPECT_EQ(seen, c.seen) << c.error;
  }
}

TEST(Client, WalkOfAScalarFetchesTheRootAndCollectorErrorsStopIt) {
  const std::string scalar = ".1.3.6.1.2.1.1.3.0";
  FakeAgent agent([&](const std::string& request) {
    // The only successor of the scalar, .1.3.6.1.2.1.1.4.0, lies outside its subtree.
    return ScriptedWalk(request, {{scalar, Str(".1.3.6.1.2.1.1.4.0", "next")}});
  });
  auto client = MakeClient(agent.Port());
  ASSERT_FALSE(runtime::Await(client->Connect()));
  auto walked = runtime::Await(client->WalkAll(scalar));
  ASSERT_TRUE(walked) << walked.error().Message();
  // Having found nothing inside the subtree, the walk GETs the root itself and yields the agent's
  // Integer 42.
  EXPECT_EQ(*walked, (Vars{{scalar, Asn1BER::Integer, std::int64_t{42}}}));

  const errors::Error stop = errors::New("stop");
  auto err = runtime::Await(client->Walk(scalar, [&](const Variable&) { return stop; }));
  // The collector's own error is what Walk returns.
  EXPECT_EQ(err, stop);
}

// The engine id the V3 fake agents announce at discovery and use to sign their answers.
const std::string kAgentEngine("\x80\x00\x1f\x88\x80\x01\x02\x03\x04", 9);
// The counter a V3 fake agent reports when a request names no engine id, which starts discovery.
const std::string kUnknownEngineIds = ".1.3.6.1.6.3.15.1.1.4.0";

// What an agent's engine says of itself.
struct V3Engine {
  std::string id;
  // The rediscovery test raises boots to 2 to model a restarted engine.
  std::int32_t boots = 1;
};

// An unauthenticated report of the counter oid from engine.
std::string V3Report(const V3Message& in, std::int32_t request_id, const V3Engine& engine,
                     const std::string& oid) {
  // The report has no flags and no user, so it is unauthenticated. It echoes msgId and the request
  // id, and its engine time is fixed at 100.
  V3Message out;
  out.MsgId = in.MsgId;
  out.Usm.AuthoritativeEngineId = engine.id;
  out.Usm.AuthoritativeEngineBoots = engine.boots;
  out.Usm.AuthoritativeEngineTime = 100;
  ScopedPdu report{engine.id, "", {}};
  report.Pdu.Type = PduType::Report;
  report.Pdu.RequestId = request_id;
  report.Pdu.Variables = {{oid, Asn1BER::Counter32, std::uint32_t{1}}};
  out.MsgData = *EncodeScopedPdu(report);
  return EncodeV3Message(out).Bytes;
}

enum class V3Fault { None, WrongEngine, BadDigest };

// Engine's answer with sysName for user "user" (SHA, "authpass1"), spoiled by
// fault.
std::string V3Response(const V3Message& in, std::int32_t request_id, const V3Engine& engine,
                       V3Fault fault = V3Fault::None) {
  V3Message out;
  out.MsgId = in.MsgId;
  out.Flags = kFlagAuth;
  out.Usm.AuthoritativeEngineId = fault == V3Fault::WrongEngine ? "other-engine" : engine.id;
  out.Usm.AuthoritativeEngineBoots = engine.boots;
  out.Usm.AuthoritativeEngineTime = 100;
  out.Usm.UserName = in.Usm.UserName;
  // Twelve zero bytes hold the digest's place. The digest is computed over the message with these
  // zeros in it and then written over them at AuthParamsOffset.
  out.Usm.AuthenticationParameters.assign(12, '\0');
  ScopedPdu answer{engine.id, "", {}};
  answer.Pdu.Type = PduType::GetResponse;
  answer.Pdu.RequestId = request_id;
  answer.Pdu.Variables = {Str(".1.3.6.1.2.1.1.5.0", "router")};
  out.MsgData = *EncodeScopedPdu(answer);
  EncodedV3Message encoded = EncodeV3Message(out);
  // The key is localized to the engine id in the header. So with WrongEngine the digest is valid
  // for "other-engine", and only the engine check can reject the answer.
  std::string key = *LocalizedAuthKey(AuthProtocol::SHA, "authpass1", out.Usm.AuthoritativeEngineId);
  std::string digest = Digest(AuthProtocol::SHA, key, encoded.Bytes);
  // Flipping one bit of the digest leaves everything else valid, so only digest checking can catch
  // it.
  if (fault == V3Fault::BadDigest) digest[0] ^= 1;
  encoded.Bytes.replace(encoded.AuthParamsOffset, digest.size(), digest);
  return encoded.Bytes;
}

// An SNMPv3 agent that answers discovery and then every request with sysName,
// spoiled by fault.
std::vector<std::string> V3Agent(const std::string& request, V3Fault fault) {
  auto in = DecodeV3Message(request);
  EXPECT_TRUE(in);
  auto scoped = DecodeScopedPdu(in->first.MsgData);
  EXPECT_TRUE(scoped);
  const V3Engine engine{kAgentEngine};
  // An empty engine id marks a discovery request, which gets the unknown-engine-ids report.
  if (in->first.Usm.AuthoritativeEngineId.empty()) {
    return {V3Report(in->first, scoped->Pdu.RequestId, engine, kUnknownEngineIds)};
  }
  return {V3Response(in->first, scoped->Pdu.RequestId, engine, fault)};
}

std::unique_ptr<Client> V3Client(std::uint16_t port, const runtime::Clock& clock) {
  auto client = MakeClient(port, runtime::Background(), clock);
  client->Version = Version::V3;
  client->Retries = 0;
  // Authentication without privacy and no retries, so a discarded answer ends in one timeout.
  client->MsgFlags = kFlagAuth;
  client->SecurityParameters = {"user", AuthProtocol::SHA, "authpass1", PrivProtocol::NoPriv, ""};
  return client;
}

TEST(Client, V3AnswersWithWrongEngineOrDigestAreDiscarded) {
  // In every case the client sends twice (discovery, then the request) and receives twice (the
  // report, then the answer). A faulty answer is discarded, and the request times out once Drive
  // lets time pass.
  for (V3Fault fault : {V3Fault::None, V3Fault::WrongEngine, V3Fault::BadDigest}) {
    FakeAgent agent([&](const std::string& request) { return V3Agent(request, fault); });
    runtime::ManualClock clock;
    auto client = V3Client(agent.Port(), clock);
    Counters counters;
    counters.Attach(*client);
    ASSERT_FALSE(runtime::Await(client->Connect()));
    auto future = runtime::SpawnFuture(client->Get({"1.3.6.1.2.1.1.5.0"}));
    // The faulty answer is read and discarded before the timeout is let pass.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (counters.received < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(counters.received, 2) << "the answer never came";
    auto got = Drive(future, clock, client->Timeout);
    EXPECT_EQ(counters.sent, 2);
    EXPECT_EQ(counters.received, 2);
    if (fault == V3Fault::None) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->Variables, Vars{Str(".1.3.6.1.2.1.1.5.0", "router")});
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), "request timeout (after 0 retries)");
    }
  }
}

// The agent at the client's address was replaced, or restarted, after the
// client learnt its engine: the report a request under the old engine gets
// makes the client discover the engine again and send the request once more.
TEST(Client, V3ReportsOfAReplacedEngineLeadToOneRediscovery) {
  const V3Engine learnt{kAgentEngine, 1};
  const V3Engine other{"\x80\x00\x1f\x88\x80\x09\x09", 1};
  const V3Engine rebooted{kAgentEngine, 2};
  const V3Engine third{"\x80\x00\x1f\x88\x80\x07\x07", 1};
  struct Case {
    std::string name;
    V3Engine now;             // discovery finds it
    bool answers;             // requests under now are answered; all others reported
    V3Engine named;           // the engine the reports name
    std::string report;       // their counter
    std::string error;        // of the request, empty when it is answered
    int sent;
  };
  // In the last case, requests under the rediscovered engine are reported as well, naming a third
  // engine. The client rediscovers once and then fails with the report's counter name instead of
  // looping.
  const std::vector<Case> cases = {
      {"another engine refuses the user", other, true, other, ".1.3.6.1.6.3.15.1.1.3.0", "", 3},
      {"the rebooted engine complains of the time unauthenticated", rebooted, true, rebooted,
       ".1.3.6.1.6.3.15.1.1.2.0", "", 3},
      {"the engine calls its own id unknown", rebooted, true, learnt, kUnknownEngineIds, "", 3},
      // Two agents taking turns at one address.
      {"a third engine keeps refusing: one rediscovery only", other, false, third,
       ".1.3.6.1.6.3.15.1.1.3.0", "SNMP response: usmStatsUnknownUserNames", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // False while the first Get learns the engine; set to true afterwards, switching the agent to
    // c.now.
    std::atomic<bool> replaced{false};
    FakeAgent agent([&](const std::string& request) -> std::vector<std::string> {
      auto in = DecodeV3Message(request);
      auto scoped = DecodeScopedPdu(in->first.MsgData);
      if (!in || !scoped) return {};
      const UsmSecurityParameters& usm = in->first.Usm;
      const V3Engine& now = replaced ? c.now : learnt;
      if (usm.AuthoritativeEngineId.empty()) {
        return {V3Report(in->first, scoped->Pdu.RequestId, now, kUnknownEngineIds)};
      }
      // Before the switch, or when the case answers, a request carrying the current engine's id
      // and boots gets a signed answer. Any other request gets a report naming c.named.
      if ((!replaced || c.answers) && usm.AuthoritativeEngineId == now.id &&
          usm.AuthoritativeEngineBoots == now.boots) {
        return {V3Response(in->first, scoped->Pdu.RequestId, now)};
      }
      return {V3Report(in->first, scoped->Pdu.RequestId, c.named, c.report)};
    });
    // The real clock suffices here because every request gets some answer and no timeout has to
    // pass.
    auto client = V3Client(agent.Port(), runtime::RealClock());
    Counters counters;
    counters.Attach(*client);
    ASSERT_FALSE(runtime::Await(client->Connect()));
    auto first = runtime::Await(client->Get({"1.3.6.1.2.1.1.5.0"}));
    ASSERT_TRUE(first) << first.error().Message();

    replaced = true;
    // Reset so that only traffic after the switch is counted.
    counters.sent = 0;
    auto got = runtime::Await(client->Get({"1.3.6.1.2.1.1.5.0"}));
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->Variables, Vars{Str(".1.3.6.1.2.1.1.5.0", "router")});
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.error);
    }
    // The stale request, one discovery, the request again.
    EXPECT_EQ(counters.sent, c.sent);
    EXPECT_EQ(counters.retried, 0);
  }
}

}  // namespace
}  // namespace snmplib

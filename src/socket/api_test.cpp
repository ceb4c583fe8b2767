/*
 * Drives the local HTTP API server end to end through the ApiTest fixture. The fixture starts the
 * server on a unix socket or on TCP, sends requests with curl or with a RawClient that writes
 * bytes exactly as given, and the tests check status lines, headers and bodies. Fakes behind the
 * server record control commands and count profile starts and stops. Tests that need time use
 * ManualClockApiTest, whose clock fires timers only on Advance. BlockUntilPending(n) waits until n
 * timers exist before advancing, because an advance made earlier would pass before the deadline
 * was set and fire nothing.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string_view>
#include <vector>

#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "lib/kit/runtime/wait_group.h"
#include "lib/kit/testing/descriptor_limit.h"
#include "logger/process.h"
#include "logger/testing/capture_writer.h"
#include "socket/listener.h"
#include "socket/server.h"
#include "socket/start.h"
#include "socket/testing/api_fixture.h"
#include "socket/testing/raw_client.h"

namespace zendor::socket {
namespace {

using namespace std::chrono_literals;
namespace runtime = kit::runtime;
namespace errors = kit::errors;
using testing::ApiTest;
using testing::Quote;
using testing::RawClient;
using testing::Reply;
using testing::Slurp;

// Connections still open at the end of a test are closed by the stop, which
// needs the clock.
class ManualClockApiTest : public ApiTest {
 protected:
  // Timers of a server started with this clock fire only when the test advances it.
  runtime::ManualClock clock_;
};

TEST_F(ApiTest, UnixSocketIsPrivateReplacesAStaleSocketAndGoesWithTheServer) {
  unix_path_ = dir_.Path() + "/api.sock";
  // Binding a socket and closing it without unlinking leaves a socket file nobody listens on, a
  // stale socket the server must replace rather than fail on.
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, unix_path_.c_str());
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);

  StartOnUnix();
  struct stat info {};
  ASSERT_EQ(::stat(unix_path_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // Only the owner may read or write the socket, so other users cannot reach the API.
  EXPECT_EQ(info.st_mode & 0777, 0600);
  Reply live = Curl("/zendor");
  EXPECT_EQ(live.body, "");

  runtime::Await(server_->Stop(), "the server to stop");
  // Stop removes the socket file it created.
  EXPECT_FALSE(std::filesystem::exists(unix_path_));
}

TEST_F(ApiTest, AFileThatIsNoSocketIsKeptAndTheServerDoesNotStart) {
  std::string path = dir_.Path() + "/api.sock";
  std::ofstream(path) << "keep me";
  Server server(kit::runtime::Runtime::Process().Blocking(),
                kit::runtime::Runtime::Process().Blocking(), zendor_, profiles_);
  // A regular file at the path is not removed: the bind fails with EADDRINUSE, and that text
  // reaches the start's error.
  errors::Error err = runtime::Await(server.Start(path), "the start to fail");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("Address already in use"), std::string::npos) << err.Message();
  // The file's content is untouched, so the server neither unlinked nor overwrote it.
  EXPECT_EQ(Slurp(path), "keep me");
}

// Inspect answers indented JSON, and reports its errors as one-line JSON with no trailing newline.
// Reports and the other paths answer errors as plain text ending in a newline, and test-connection
// wraps its errors in a success:false object. The note "<a & b>" stays raw here, unlike the
// escaped form inside the diagnose archive.
TEST_F(ApiTest, EveryPathAnswersItsSuccessAndErrorTexts) {
  StartOnTcp();
  // 1 MiB of spaces (1,048,576 bytes) pushes each body past the server's size limit, which is
  // answered 413.
  const std::string big(1 << 20, ' ');
  struct Case {
    std::string path, body;
    int status;
    std::string want;
  } cases[] = {
      {"/zendor", "", 200, ""},
      {"/zendor/nothing", "", 404, "404 page not found\n"},
      {"/zendor/control/fail", "{}", 500, "no such command: fail\n"},
      {"/zendor/inspect", R"({"devices":[{"device":"r1","fetch_metrics":true}]})", 200,
       "{\n  \"version\": \"1.2.3\",\n  \"system_only\": false,\n  \"devices\": {\n    \"r1\": {\n"
       "      \"fetch_metrics\": true\n    }\n  },\n  \"note\": \"<a & b>\"\n}"},
      {"/zendor/inspect", R"({"system_only":"yes"})", 400,
       R"({"error":"json: cannot unmarshal string into field system_only of type bool"})"},
      {"/zendor/inspect", "{}" + big, 413, "http: request body too large\n"},
      // A body that is missing or no JSON is answered in the API's words.
      {"/zendor/inspect", "", 400,
       R"({"error":"json: the request body is empty: send a JSON object, such as {}"})"},
      {"/zendor/inspect", " \n", 400,
       R"({"error":"json: the request body is empty: send a JSON object, such as {}"})"},
      {"/zendor/inspect", R"({"devices":)", 400,
       R"({"error":"json: the request body is not JSON: parse error at line 1, column 12: )"
       R"(syntax error while parsing value - unexpected end of input; expected '[', '{', or a )"
       R"(literal"})"},
      {"/zendor/reports", R"({"sysoid":"1.3.6.1.4.1.9"})", 200, R"({"reports":["if","cpu","if"]})"},
      {"/zendor/reports", R"({"sysoid":"1.3.6.1.4.1.1"})", 200, R"({"reports":null})"},
      {"/zendor/reports", R"({"sysoid":"1.3"})", 400,
       "profile \"x\": missing report group \"y\"\n"},
      {"/zendor/reports", R"({"sysoid":3})", 400,
       "json: cannot unmarshal number into field sysoid of type string\n"},
      {"/zendor/reports", "", 400,
       "json: the request body is empty: send a JSON object, such as {}\n"},
      {"/zendor/reports", R"({"sysoid":"1.3.6.1.4.1.9"})" + big, 413,
       "http: request body too large\n"},
      {"/zendor/test-connection", R"({"version":2})", 400,
       "{\"success\":false,\"message\":\"json: cannot unmarshal number into field version of type "
       "string\"}\n"},
      {"/zendor/test-connection",
       R"({"snmp_ip":"127.0.0.1","version":"2","community":"public","port":161})", 400,
       "{\"success\":false,\"message\":\"Unsupported SNMP version: 2\"}\n"},
  };
  // Only the first 60 bytes of a body go into a failure message, which keeps the 1 MiB bodies out
  // of the log.
  for (const Case& c : cases) {
    Reply reply = Post(c.path, c.body);
    EXPECT_EQ(reply.status, c.status) << c.path << " " << c.body.substr(0, 60);
    EXPECT_EQ(reply.body, c.want) << c.path << " " << c.body.substr(0, 60);
  }

  // A subtree path given without its trailing slash is redirected with 301, and the query is kept.
  Reply moved = Curl("/zendor/control?x=1");
  EXPECT_EQ(moved.status, 301);
  EXPECT_NE(moved.headers.find("Location: /zendor/control/?x=1\r\n"), std::string::npos)
      << moved.headers;
  // A chunked body carries no length up front, so the size limit must hold while the chunks are
  // read. The file holds 1 MiB plus two brackets.
  std::string chunked = dir_.Path() + "/chunked";
  std::ofstream(chunked) << "[" << big << "]";
  for (const std::string path : {"/zendor/control/device", "/zendor/test-connection"}) {
    Reply reply = Curl(path, "-H 'Transfer-Encoding: chunked' --data-binary @" + chunked);
    EXPECT_EQ(reply.status, 413) << path;
    EXPECT_EQ(reply.body, "http: request body too large\n") << path;
  }
  // Neither oversized body reached a control handler.
  EXPECT_TRUE(zendor_->Controls().empty());

  // Error answers are plain text in UTF-8.
  Reply plain = Post("/zendor/control/fail", "{}");
  EXPECT_NE(plain.headers.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos)
      << plain.headers;
}

// The command is the part of the path after /zendor/control/, empty for the bare prefix, and the
// body is handed on byte for byte, spaces included. Any single JSON value passes, an array too.
TEST_F(ApiTest, ControlHandsTheCommandPathAndTheRawBodyOnAndRefusesWhatIsNoJson) {
  StartOnUnix();
  EXPECT_EQ(
      Post("/zendor/control/device", R"({"action": "create", "device": {"name": "r1"}})").status,
      200);
  EXPECT_EQ(Post("/zendor/control/", "[1, 2]").status, 200);
  const std::pair<std::string, std::string> refused[] = {
      {"", "control request has no body: a JSON object is expected"},
      {"{\"action\":", "invalid JSON in control request"},
      {"{} {}", "invalid JSON in control request"}};
  // Empty bodies, truncated JSON and two values in a row are refused with 500 on every command
  // path, before any handler records them.
  for (const auto& [bad, answer] : refused) {
    for (const std::string path : {"/zendor/control/report", "/zendor/control/device"}) {
      Reply reply = Post(path, bad);
      EXPECT_EQ(reply.status, 500) << bad;
      EXPECT_EQ(reply.body, answer + "\n") << bad;
    }
  }
  // Only the two accepted requests were handed on, in the order sent.
  EXPECT_EQ(zendor_->Controls(),
            (std::vector<std::pair<std::string, std::string>>{
                {"device", R"({"action": "create", "device": {"name": "r1"}})"}, {"", "[1, 2]"}}));
}

// Needs promtool on the PATH, and checks the whole exposition rather than a few names.
TEST_F(ApiTest, MetricsPassPromtool) {
  StartOnTcp();
  Reply reply = Curl("/zendor/metrics/");
  ASSERT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("process_cpu_seconds_total"), std::string::npos);
  std::string path = dir_.Path() + "/metrics.txt";
  std::ofstream(path) << reply.body;
  std::string command = "promtool check metrics < " + path + " 2>&1";
  // The shell merges promtool's stderr into the pipe, so its complaints show up in the failure
  // message. pclose returns its exit status, which is 0 when the metrics pass.
  FILE* pipe = popen(command.c_str(), "r");
  char out[4096] = {};
  std::size_t n = fread(out, 1, sizeof out - 1, pipe);
  EXPECT_EQ(pclose(pipe), 0) << std::string(out, n);
  // Without the trailing slash the metrics path redirects like the control subtree does.
  EXPECT_EQ(Curl("/zendor/metrics").status, 301);
}

// Prints each archive entry's name, its compression method and whether its timestamp equals the
// first entry's, then the inspect document. In Python's zipfile a method of 0 means stored without
// compression.
constexpr char kArchiveSummary[] = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        print(i.filename, i.compress_type, i.date_time == z.infolist()[0].date_time)
    print(z.read("inspect.json").decode(), end="")
)";

TEST_F(ApiTest, DiagnoseAnswersTheArchiveOrA400WithoutProfiling) {
  StartOnUnix();
  // A missing, empty or unitless duration is refused before any profiling starts, so the start
  // count stays 0.
  for (const std::string query : {"", "?profile=", "?profile=5"}) {
    Reply reply = Curl("/zendor/diagnose" + query);
    EXPECT_EQ(reply.status, 400) << query;
    EXPECT_FALSE(reply.body.empty()) << query;
  }
  EXPECT_EQ(profiles_->started, 0);

  std::string archive = dir_.Path() + "/diagnostics.zip";
  // The duration comes once in the query and once as a form body that curl's -d sends.
  for (const std::string options : {"", "-d profile=0s"}) {
    Reply reply =
        Curl(options.empty() ? "/zendor/diagnose?profile=0s" : "/zendor/diagnose", options);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_NE(reply.headers.find("Content-Type: application/zip\r\n"), std::string::npos);
    std::ofstream(archive, std::ios::binary) << reply.body;
    EXPECT_EQ(Python(kArchiveSummary, archive),
              "inspect.json 0 True\nprofile.pprof 0 True\nheap.pprof 0 True\n"
              "{\n  \"version\": \"1.2.3\",\n  \"system_only\": true,\n  \"devices\": {},\n"
              "  \"note\": \"\\u003ca \\u0026 b\\u003e\"\n}\n");
  }
}

// The stop ends the profile's one-hour wait without any clock advance. The request in flight still
// gets its archive, the profile is stopped once, and the serving future ends with ErrServerClosed.
TEST_F(ManualClockApiTest, StopEndsTheWaitOfTheRequestInFlightWhichIsAnsweredAndRefusesNewOnes) {
  StartOnUnix(clock_);
  auto slow = std::async(std::launch::async, [&] { return Curl("/zendor/diagnose?profile=1h"); });
  // Waiting here makes sure the stop meets a request that is already inside its profile wait.
  runtime::WaitFor("the profile to start", [&] { return profiles_->started == 1; });

  // No time passes: the stop itself ends the profile's wait.
  runtime::Await(server_->Stop(), "the stop");
  EXPECT_FALSE(std::filesystem::exists(unix_path_));
  Reply reply = runtime::Ready(slow, "the slow request");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(profiles_->stopped, 1);
  // started_ holds the result of the serving Start, which ends with ErrServerClosed after a stop.
  EXPECT_TRUE(errors::Is(runtime::Ready(started_, "the server to end"), ErrServerClosed));
}

// Each case uses a fresh connection and half-closes it after sending, so the server sees the whole
// request and then its end. Every answer must announce Connection: close.
TEST_F(ApiTest, MalformedFramingIsAnsweredAndTheConnectionClosed) {
  StartOnUnix();
  // 100 KiB is more than the server takes for a header line, a path or a trailer field.
  const std::string long_text(100 * 1024, 'a');
  // Ends at the zero-size last chunk, so whatever is appended forms the trailer section.
  const std::string chunked =
      "POST /zendor/control/device HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
      "2\r\n{}\r\n0\r\n";
  std::string many_fields;
  // Lines of about 110 bytes are added until the total reaches 1 MiB: roughly 9,500 fields, each
  // small but too many together.
  for (int i = 0; many_fields.size() < (1 << 20); ++i) {
    many_fields += "X-" + std::to_string(i) + ": " + std::string(100, 'v') + "\r\n";
  }
  const struct {
    std::string name, request, status_line;
  } cases[] = {
      {"negative length", "POST /zendor HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"two equal lengths",
       "POST /zendor HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n{}",
       "HTTP/1.1 400 Bad Request"},
      {"a list of lengths",
       "POST /zendor HTTP/1.1\r\nHost: a\r\nContent-Length: 2, 2\r\n\r\n{}",
       "HTTP/1.1 400 Bad Request"},
      {"two lengths that differ",
       "POST /zendor HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
       "HTTP/1.1 400 Bad Request"},
      {"length and chunked",
       "POST /zendor HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n"
       "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"chunked and length",
       "POST /zendor HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n"
       "Content-Length: 2\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"a header line of 100 KB", "GET /zendor HTTP/1.1\r\nX-Long: " + long_text + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"a path of 100 KB", "GET /" + long_text + " HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"a trailer field of 65,535 bytes",
       "GET /zendor HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: " +
           std::string(65535, 't') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"a trailer field of 9 KB", chunked + "X: " + std::string(9 * 1024, 't') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"a trailer name of 70 KB", chunked + std::string(70 * 1024, 'n') + ": v\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"small trailer fields adding up to 1 MB", chunked + many_fields + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"a trailer that never ends", chunked + long_text,
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"HTTP/0.9", "GET /zendor\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"no version", "GET /zendor HTTP/x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    RawClient client(unix_path_);
    ASSERT_TRUE(client.connected()) << c.name;
    client.Send(c.request);
    client.EndWriting();
    std::string answer = client.Read();
    EXPECT_TRUE(answer.starts_with(c.status_line + "\r\n")) << c.name << ": " << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << c.name << ": " << answer;
  }
  // The server still answers after every refused request.
  EXPECT_EQ(Curl("/zendor").status, 200);
  // A trailer within the bound is taken.
  RawClient client(unix_path_);
  // A 4 KiB trailer field passes, so the bound per field lies above 4 KiB and at or below the 9
  // KiB refused above.
  client.Send(chunked + "X: " + std::string(4 * 1024, 't') + "\r\n\r\n");
  EXPECT_TRUE(client.Read(false).starts_with("HTTP/1.1 200 OK\r\n"));
}

// The handler's exception text becomes the 500 body, and the next request is served normally.
TEST_F(ApiTest, AnExceptionInAHandlerAnswers500WithItsTextAndTheServerGoesOn) {
  StartOnTcp();
  Reply reply = Post("/zendor/control/throw", "{}");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "no such slot: 7\n");
  EXPECT_EQ(Post("/zendor/control/device", "{}").status, 200);
}

TEST_F(ApiTest, ConnectionsBeyondTheCapAreAnswered503) {
  StartOnUnix();
  const std::string ping = "GET /zendor HTTP/1.1\r\nHost: a\r\n\r\n";
  std::vector<std::unique_ptr<RawClient>> held;
  for (std::size_t i = 0; i < Listener::kMaxSessions; ++i) {
    held.push_back(std::make_unique<RawClient>(unix_path_));
    // Answered: the server holds this connection now.
    ASSERT_TRUE(held.back()->Send(ping)) << i;
    ASSERT_TRUE(held.back()->Read(false).starts_with("HTTP/1.1 200 OK\r\n")) << i;
  }
  RawClient refused(unix_path_);
  refused.Send(ping);
  refused.EndWriting();
  // One connection more than the cap is answered 503 instead of being left waiting.
  std::string answer = refused.Read();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << answer;

  // Destroying a client closes its connection. The server frees the place only once it notices, so
  // the probe is retried.
  held.pop_back();
  runtime::WaitFor("a freed place to be taken", [&] {
    RawClient next(unix_path_);
    next.Send(ping);
    return next.Read(false).starts_with("HTTP/1.1 200 OK\r\n");
  });
}

// A metric family whose exposition, over 1 MB, is more than the socket
// buffers of a connection hold: its answer is written in full only to a
// client that reads.
struct BulkMetrics {
  // One gauge per label value: 5000 labels of more than 200 characters give an exposition of more
  // than 1 MB.
  kit::metrics::GaugeVec Series;

  // Tells the metrics manager about the Series field and its name label. The declaration is built
  // once and shared by every instance.
  static const kit::metrics::SetDeclaration<BulkMetrics>& Declaration() {
    static const kit::metrics::SetDeclaration<BulkMetrics> declaration{
        "BulkMetrics", {{"Series", &BulkMetrics::Series, {.labels = "name"}}}};
    return declaration;
  }

  // Registers with the manager, then sets each series to its own index.
  explicit BulkMetrics(const kit::metrics::Manager& manager) {
    manager.MustRegisterStruct(*this);
    for (int i = 0; i < 5000; ++i) {
      Series.With({{"name", std::string(200, 'n') + std::to_string(i)}}).Set(i);
    }
  }
};

// HTTP/1.1 without Connection: close, so the connection stays open after the answer.
constexpr std::string_view kMetricsRequest = "GET /zendor/metrics/ HTTP/1.1\r\nHost: a\r\n\r\n";

TEST_F(ManualClockApiTest, AnAnswerNotTakenWithinTheWriteDeadlineEndsItsConnection) {
  StartOnUnix(clock_);
  BulkMetrics bulk(zendor_->Metrics());

  RawClient client(unix_path_);
  ASSERT_TRUE(client.Send(kMetricsRequest));
  // The answer has begun: its write, and the write's deadline, are all that
  // wait, since the client reads no further.
  ASSERT_TRUE(client.Read(false).starts_with("HTTP/1.1 200 OK\r\n"));
  // The only pending timer is the write's deadline, and advancing before it exists would fire
  // nothing.
  clock_.BlockUntilPending(1);
  clock_.Advance(Listener::kWriteTimeout);
  std::string rest = client.Read();
  // Read ends with the marker when the connection stays open, so its absence means the server
  // closed it. Fewer than 1,000,000 bytes shows the answer was cut short.
  EXPECT_FALSE(rest.ends_with("<no close within 30 s>")) << "the connection was kept";
  EXPECT_LT(rest.size(), 1'000'000u);
  // Ending the stuck connection leaves the server serving others.
  EXPECT_EQ(Curl("/zendor").status, 200);
}

// A client that reads its answer slowly holds the stop for the stop's grace
// only, not for the whole write time-out.
TEST_F(ManualClockApiTest, TheStopCutsAnAnswerNotTakenWithinItsGrace) {
  StartOnUnix(clock_);
  BulkMetrics bulk(zendor_->Metrics());

  RawClient client(unix_path_);
  ASSERT_TRUE(client.Send(kMetricsRequest));
  ASSERT_TRUE(client.Read(false).starts_with("HTTP/1.1 200 OK\r\n"));
  clock_.BlockUntilPending(1);  // the write's deadline
  // The stop is spawned so the test can advance the clock while the stop waits.
  auto stopped = runtime::SpawnFuture(server_->Stop());
  clock_.BlockUntilPending(2);  // and the stop's grace
  // Advancing by the grace alone, not by the write time-out, lets the stop finish and cut the
  // answer.
  clock_.Advance(Listener::kStopGrace);
  runtime::Ready(stopped, "the stop once its grace has passed");
  EXPECT_FALSE(client.Read().ends_with("<no close within 30 s>")) << "the connection was kept";
}

TEST_F(ManualClockApiTest, AFailedWriteEndsItsConnectionAndGivesItsPlaceBack) {
  // No deadline passes: only the failed write can end the connection.
  StartOnUnix(clock_);
  BulkMetrics bulk(zendor_->Metrics());
  const std::string ping = "GET /zendor HTTP/1.1\r\nHost: a\r\n\r\n";
  const auto answered = [&](std::string_view status_line) {
    RawClient probe(unix_path_);
    probe.Send(ping);
    return probe.Read(false).starts_with(status_line);
  };
  std::vector<std::unique_ptr<RawClient>> held;
  // Every place but one is taken by a client that got its answer and stays connected.
  for (std::size_t i = 0; i + 1 < Listener::kMaxSessions; ++i) {
    held.push_back(std::make_unique<RawClient>(unix_path_));
    ASSERT_TRUE(held.back()->Send(ping)) << i;
    ASSERT_TRUE(held.back()->Read(false).starts_with("HTTP/1.1 200 OK\r\n")) << i;
  }

  // The last place goes to a client that pipelines and never reads; what it
  // asked after the answer it leaves unread must not be carried out.
  auto deaf = std::make_unique<RawClient>(unix_path_);
  // The metrics answer fills the socket buffers before the 20 POSTs behind it could be answered.
  std::string pipeline(kMetricsRequest);
  for (int i = 0; i < 20; ++i) {
    pipeline += "POST /zendor/control/device HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\n{}";
  }
  ASSERT_TRUE(deaf->Send(pipeline));
  // With every place taken, a new client gets 503.
  EXPECT_TRUE(answered("HTTP/1.1 503 Service Unavailable\r\n"));

  // Closing the deaf client makes the blocked write fail. Since the clock never moves, that
  // failure alone must end the session and free its place.
  deaf.reset();
  runtime::WaitFor("the place of the client that left to be given back",
                   [&] { return answered("HTTP/1.1 200 OK\r\n"); });
  // None of the pipelined POSTs was carried out after the write failed.
  EXPECT_TRUE(zendor_->Controls().empty())
      << zendor_->Controls().size() << " requests carried out after it left";
}

TEST_F(ManualClockApiTest, ARequestBodyThatStallsIsAbandonedAfterTheReadTimeOutAndAtTheStop) {
  unix_path_ = dir_.Path() + "/api.sock";
  // The server starts in the background with the manual clock, so the first connection is retried
  // until the socket listens.
  server_ = std::make_unique<Server>(kit::runtime::Runtime::Process().Blocking(),
                                     kit::runtime::Runtime::Process().Blocking(), zendor_,
                                     profiles_, clock_);
  started_ = runtime::SpawnFuture(server_->Start(unix_path_));
  // Announces 10 body bytes but sends only 2, leaving the server waiting for the rest.
  const std::string half =
      "POST /zendor/control/device HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\n{\"";

  {
    std::unique_ptr<RawClient> stalled;
    runtime::WaitFor("the server to listen", [&] {
      stalled = std::make_unique<RawClient>(unix_path_);
      return stalled->connected();
    });
    ASSERT_TRUE(stalled->Send(half));
    // The pending timer is the body read's time-out.
    clock_.BlockUntilPending(1);
    clock_.Advance(Listener::kReadTimeout);
    // After the time-out the server closes the connection without sending anything.
    EXPECT_EQ(stalled->Read(), "");
  }

  RawClient stalled(unix_path_);
  ASSERT_TRUE(stalled.Send(half));
  clock_.BlockUntilPending(1);
  // The stop also closes a connection stuck in its body, and the half body never reaches a
  // handler.
  runtime::Await(server_->Stop(), "the stop with a body half sent");
  EXPECT_EQ(stalled.Read(), "");
  EXPECT_TRUE(zendor_->Controls().empty());
}

TEST_F(ManualClockApiTest, AProfileAlreadyTakenMakesTheArchiveFail) {
  StartOnTcp(clock_);
  auto first = std::async(std::launch::async, [&] { return Curl("/zendor/diagnose?profile=1m"); });
  // Once the profile runs, the one timer left is its wait: a request being read has one too.
  runtime::WaitFor("the first profile to start", [&] { return profiles_->started == 1; });
  clock_.BlockUntilPending(1);
  // While the first request holds the profiler, the second fails at once with 500.
  Reply second = Curl("/zendor/diagnose?profile=1s");
  EXPECT_EQ(second.status, 500);
  EXPECT_EQ(second.body, "cpu profiling already in use\n");
  // Advancing through the first profile's whole minute lets its archive finish.
  clock_.Advance(std::chrono::minutes(1));
  EXPECT_EQ(runtime::Ready(first, "the first archive").status, 200);
}

// A connection kept alive and idle after its answer must not hold up the stop.
TEST_F(ApiTest, StopClosesAnIdleKeptAliveConnection) {
  StartOnUnix();
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, unix_path_.c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = "GET /zendor HTTP/1.1\r\nHost: api\r\n\r\n";
  ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  char answer[512];
  ASSERT_GT(::read(fd, answer, sizeof answer), 0);
  EXPECT_TRUE(std::string_view(answer).starts_with("HTTP/1.1 200 OK\r\n"));

  runtime::Await(server_->Stop(), "the stop with an idle connection open");
  // End of file: the stop closed the idle connection.
  EXPECT_EQ(::read(fd, answer, sizeof answer), 0);
  ::close(fd);
}

TEST_F(ApiTest, RunningOutOfDescriptorsDelaysAcceptingButDoesNotEndIt) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' own checks need descriptors: without any they report "
                  "valid objects as invalid";
#endif
  StartOnUnix();
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, unix_path_.c_str());

  // Uses up every free descriptor of the process. The client socket was opened before, and the
  // kernel still completes its connect into the listen backlog.
  kit::testing::NoSpareDescriptors no_spare;
  ASSERT_TRUE(no_spare.Holds());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Long enough for the accept to have failed and backed off a few times.
  pollfd idle{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&idle, 1, 50), 0);
  // Once descriptors are back, accepting must resume on its own. The 30 s poll bounds the wait for
  // that.
  no_spare.Restore();

  const std::string request = "GET /zendor HTTP/1.1\r\nHost: api\r\n\r\n";
  ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  pollfd answered{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&answered, 1, 30'000), 1) << "no answer after the descriptors came back";
  char answer[512] = {};
  ASSERT_GT(::read(fd, answer, sizeof answer - 1), 0);
  EXPECT_TRUE(std::string_view(answer).starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  ::close(fd);
}

TEST_F(ManualClockApiTest, AClientThatLeavesEndsItsProfile) {
  StartOnTcp(clock_);
  // curl gives up after one real second, and status 0 means no answer. The server must notice that
  // the client left and stop the profile, although the manual clock never reaches the hour.
  Reply gone = Curl("/zendor/diagnose?profile=1h", "--max-time 1");
  EXPECT_EQ(gone.status, 0);
  runtime::WaitFor("the profile to stop", [&] { return profiles_->stopped == 1; });
  // A new archive succeeds, so the profiler was freed.
  EXPECT_EQ(Curl("/zendor/diagnose?profile=0s").status, 200);
}

TEST_F(ApiTest, AServerStartsOnceAndNotAfterItsStop) {
  StartOnUnix();
  // A second Start on a running server fails with its own message, not with a bind error on the
  // new path.
  errors::Error again = runtime::Await(server_->Start(dir_.Path() + "/other.sock"));
  EXPECT_EQ(again.Message(), "server already running");

  Server stopped_first(kit::runtime::Runtime::Process().Blocking(),
                       kit::runtime::Runtime::Process().Blocking(), zendor_, profiles_);
  runtime::Await(stopped_first.Stop());
  std::string path = dir_.Path() + "/late.sock";
  // Stopping before starting closes the server for good: Start then fails with ErrServerClosed and
  // creates no socket file.
  EXPECT_TRUE(errors::Is(runtime::Await(stopped_first.Start(path)), ErrServerClosed));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ApiTest, AnAddressThatCannotBeUsedIsReportedAndTheProcessGoesOn) {
  auto log = std::make_shared<logger::CaptureWriter>();
  // Log lines go to a capture writer. The writer is reset to stderr at the end so later tests log
  // as usual.
  logger::SetUpProcessLogger(log);
  auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
  runtime::WaitGroup wait_group;
  wait_group.Add();
  // ParseAddress refuses this address as having too many colons.
  auto run = runtime::SpawnFuture(Start(ctx, wait_group, "::1:9000", zendor_, profiles_,
                                        kit::runtime::Runtime::Process().Blocking(),
                                        kit::runtime::Runtime::Process().Blocking()));
  auto logged = [&](std::string_view message) {
    for (const std::string& entry : log->Entries()) {
      if (entry.find(message) != std::string::npos) return true;
    }
    return false;
  };
  // The failure is logged but Start keeps running: it returns, and the wait group is released,
  // only after the cancel.
  runtime::WaitFor("the report", [&] { return logged("\"m\":\"socket server error\""); });
  EXPECT_TRUE(logged("\"m\":\"invalid socket address\""));
  cancel();
  runtime::Ready(run, "Start to return");
  runtime::Await(wait_group.Wait(), "the wait group");
  logger::SetUpProcessLogger(logger::StderrWriter());
}

// Cancelling right after spawning races the start against the context's end. In every round the
// socket file must be gone once Start has returned.
TEST_F(ApiTest, StartServesUntilTheContextEndsEvenWhenItEndsAtOnce) {
  for (int round = 0; round < 20; ++round) {
    std::string path = dir_.Path() + "/start-" + std::to_string(round) + ".sock";
    auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
    runtime::WaitGroup wait_group;
    wait_group.Add();
    auto run = runtime::SpawnFuture(Start(ctx, wait_group, path, zendor_, profiles_,
                                          kit::runtime::Runtime::Process().Blocking(),
                                          kit::runtime::Runtime::Process().Blocking()));
    if (round == 0) {
      unix_path_ = path;
      // base_ points the fixture's curl at this round's socket.
      base_ = "--unix-socket " + Quote(path) + " http://localhost";
      runtime::WaitFor("the API to answer", [&] { return Curl("/zendor").status == 200; });
    }
    cancel();
    runtime::Ready(run, "Start to return");
    runtime::Await(wait_group.Wait(), "the wait group");
    EXPECT_FALSE(std::filesystem::exists(path)) << "round " << round;
  }
}

}  // namespace
}  // namespace zendor::socket

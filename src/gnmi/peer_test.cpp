/*
 * Tests gNMI between this project's client and target and a Python peer script that runs as a
 * child process. Process spawns the interpreter with pipes on its standard input and output, and
 * PythonTarget starts the script in server mode and reads the port it prints first. The suite
 * setup generates the Python stubs, test certificates and environment once for all tests. Each
 * test gets a started runtime and a cancellable context, and TearDown cancels it and then waits
 * for every reader task started through StartReader. The cases cover credentials, a simulated
 * target, mutual TLS, stale values after a crash, live against replayed values, silent targets and
 * IPv6.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/device.h"
#include "gnmi/device.h"
#include "gnmi/gnmi.pb.h"
#include "gnmi/gnmi_source.h"
#include "gnmi/gnmirec/parse.h"
#include "gnmi/simulated_source.h"
#include "gnmi/testing/target_server.h"
#include "gnmi/tree/testing/script_text.h"
#include "kit/metrics/manager.h"
#include "lib/kit/env/env.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/task_registry.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "lib/kit/testing/test_certificates.h"
#include "logger/testing/capture_writer.h"

extern char** environ;

namespace zendor::gnmi {
namespace {

namespace fs = std::filesystem;
namespace runtime = kit::runtime;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr char kPython[] = "/usr/bin/python3";

// A child process with a pipe to its standard input and one from its
// standard output.
class Process {
 public:
  explicit Process(std::vector<std::string> args) {
    int in[2], out[2];
    // O_CLOEXEC keeps the original pipe ends out of the child; the dup2 actions give it copies on
    // descriptors 0 and 1, and dup2 copies do not carry the flag.
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    // The pointers refer into the strings of args, which outlive the posix_spawn call below.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // posix_spawn does not search PATH, so argv[0] must be a full path, as kPython is.
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copies of the child's ends. If it kept out[1], reading stdout would
    // never see end of file after the child exits, and Line could not return empty at the end.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = fdopen(out[0], "r");
  }

  ~Process() {
    // Closing the write end first gives the child end of file on its input.
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      // The child is reaped after SIGTERM so that no zombie is left behind.
      kill(pid_, SIGTERM);
      Wait();
    }
    fclose(stdout_);
  }

  // The next line of output without its line end; empty at the end.
  std::string Line() {
    char* line = nullptr;
    size_t size = 0;
    ssize_t n = getline(&line, &size, stdout_);
    // getline returns -1 at end of file or on error, which gives an empty line.
    std::string text = n > 0 ? std::string(line, n) : "";
    free(line);
    // Only a trailing newline is removed; any other character stays.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  // Ends the process as a crash would, without a word to its peers.
  void Kill() {
    kill(pid_, SIGKILL);
    Wait();
  }

  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    // Setting pid_ to zero stops the destructor from signalling or waiting for a process that has
    // already been reaped.
    pid_ = 0;
    // A process ended by a signal, as after Kill or the destructor's SIGTERM, gives -1 rather than
    // an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = 0;
  int stdin_ = -1;
  FILE* stdout_ = nullptr;
};

// Returns the raw wait status, so any failure of the command is nonzero.
int Shell(const std::string& command) { return std::system(command.c_str()); }

// Python stubs generated from our schema, test certificates, and the peer.
class PeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps test runs that happen at the same time from sharing a
    // directory.
    dir = fs::temp_directory_path() / ("gnmi_peer_test_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Generates the Python modules for the gNMI protos into dir; PYTHONPATH below points at dir so
    // the peer script can import them.
    ASSERT_EQ(Shell("protoc -I" PROJECT_DIR "/proto --python_out=" + dir.string() +
                  " --grpc_python_out=" + dir.string() +
                  " --plugin=protoc-gen-grpc_python=/usr/bin/grpc_python_plugin"
                  " gnmi/gnmi.proto gnmi/gnmi_ext.proto"),
              0);
    // Set reports a failure as a true result, so success is asserted with ASSERT_FALSE.
    ASSERT_FALSE(kit::env::Set("PYTHONPATH", dir.string()));
    // A test CA, and a server and a client certificate it signed.
    ASSERT_TRUE(kit::testing::WriteTestCertificates(dir, "target", "IP:127.0.0.1"));
    ASSERT_TRUE(kit::testing::WriteTestClientCertificate(dir, "zendor"));
    // Another CA's server and client certificates, for the same names.
    fs::create_directories(dir / "rogue");
    ASSERT_TRUE(kit::testing::WriteTestCertificates(dir / "rogue", "target", "IP:127.0.0.1"));
    ASSERT_TRUE(kit::testing::WriteTestClientCertificate(dir / "rogue", "zendor"));
    // The client's key under a pass phrase, and its certificate as DER.
    const std::string d = dir.string();
    // The encrypted key and the DER file feed the pass-phrase, DER-certificate and non-PEM-key
    // cases.
    ASSERT_EQ(Shell("openssl pkey -in " + d + "/client.key -aes256 -passout pass:s3cret -out " +
                    d + "/client.enc.key"),
              0);
    ASSERT_EQ(Shell("openssl x509 -in " + d + "/client.crt -outform der -out " + d + "/client.der"),
              0);
    // Trusted in place of the system's store, as an operator trusts a lab CA.
    ASSERT_FALSE(kit::env::Set("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", (dir / "ca.crt").string()));
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }

  void SetUp() override {
    runtime::Runtime::Process().Start();
    // Every task the test starts runs under ctx, so cancel in TearDown stops all of them.
    std::tie(ctx, cancel) = runtime::WithCancel(runtime::Background());
  }
  void TearDown() override {
    cancel();
    // Waits for each reader to finish, so no task outlives the fixture state it captured.
    for (auto& reader : readers) runtime::Ready(reader, "a device's reader to stop");
  }

  // Runs device's reader task until the test ends.
  void StartReader(const std::shared_ptr<Device>& device) {
    // The promise is shared with the task and set only after Start returns, so its future tells
    // whether the reader has ended.
    auto done = std::make_shared<std::promise<void>>();
    readers.push_back(done->get_future());
    runtime::StartLabeledTask(ctx, {{"role", "gnmi-reader"}},
                              [device, done](runtime::Context c) -> runtime::Task<void> {
                                auto start = device->Start(c);
                                co_await std::move(start);
                                done->set_value();
                              });
  }

  std::unique_ptr<Process> PythonTarget(std::vector<std::string> args) {
    // The interpreter, the script and the "server" mode go before the caller's options.
    args.insert(args.begin(), {kPython, PEER_SCRIPT, "server"});
    auto process = std::make_unique<Process>(args);
    // The script first prints the port it listens on, and port is overwritten on each call. An
    // empty line means the script exited before printing it.
    port = process->Line();
    EXPECT_FALSE(port.empty());
    return process;
  }

  std::shared_ptr<Device> Connect(TargetOptions options) { return Connect(factory, options); }
  // Tests that use a manual clock pass it both to the factory and to the device, so their timers
  // wait for clock.Advance.
  std::shared_ptr<Device> Connect(StreamingTelemetrySourceFactory& from, TargetOptions options,
                                  const runtime::Clock& clock = runtime::RealClock()) {
    // Each device logs to the writer that log holds at this moment, so replacing log before
    // calling Connect gives the new device a fresh capture.
    auto device = NewDevice(logger::Logger::New(log), *manager, {"py", "127.0.0.1", "1"}, "b", from,
                            options, clock);
    EXPECT_TRUE(device) << device.error();
    return *device;
  }

  static fs::path dir;
  std::string port;
  runtime::ManualClock clock;
  std::vector<std::future<void>> readers;
  runtime::Context ctx;
  runtime::CancelFunc cancel;
  std::shared_ptr<logger::CaptureWriter> log = std::make_shared<logger::CaptureWriter>();
  std::shared_ptr<kit::metrics::Manager> manager = kit::metrics::NewManager();
  GnmiStreamingTelemetrySourceFactory factory{kit::runtime::Runtime::Process().Blocking()};
};

fs::path PeerTest::dir;

std::string SelectedText(const Device& device, std::string_view path) {
  tree::ScriptText out;
  // Select writes the value in script text into out; the text is returned and the publication
  // state is dropped.
  device.Select(path, false, out);
  return out.Text();
}

// The state is compared against tree::kStanding and tree::kStale.
tree::Publication Published(const Device& device, std::string_view path) {
  tree::ScriptText out;
  return device.Select(path, false, out);
}

TEST_F(PeerTest, OurClientAgainstPythonTargetWithCredentials) {
  auto target = PythonTarget({"--auth", "admin", "s3cret"});
  auto device = Connect({config::TargetAddress{"127.0.0.1:" + port}, config::TargetUsername{"admin"},
                         config::TargetPassword{kit::secret::Secret("s3cret")},
                         config::TargetInsecure{true}});
  // The reader is started here as StartReader would start it, but the test keeps the future itself
  // so it can check that the reader ends after cancel.
  auto done = std::make_shared<std::promise<void>>();
  runtime::StartLabeledTask(ctx, {{"role", "gnmi-reader"}},
                            [device, done](runtime::Context c) -> runtime::Task<void> {
                              auto start = device->Start(c);
                              co_await std::move(start);
                              done->set_value();
                            });
  ASSERT_FALSE(device->Subscribe(ctx, {"s", "/interfaces/interface[name=eth0]/state", "ON_CHANGE", {}}, "py"));
  // In script text the u suffix marks an unsigned value and the f suffix a float.
  std::string want = R"({"counter":42u,"list":[{"v":1.5f,"k":"a"}]})";
  // Polls up to 500 times, 10 ms apart, so about 5 s, for the first values to arrive.
  for (int i = 0; i < 500 && SelectedText(*device, "interfaces/interface[name=eth0]/state") != want; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(SelectedText(*device, "interfaces/interface[name=eth0]/state"), want);

  auto capabilities = runtime::Await(device->Capabilities(ctx));
  ASSERT_TRUE(capabilities) << capabilities.error();
  EXPECT_EQ((*capabilities)->gnmi_version(), "python 0.7.0");
  auto once = runtime::Await(device->SubscribeOnce(ctx, "/system", "json_ietf"));
  ASSERT_TRUE(once) << once.error();
  ASSERT_EQ(once->size(), 1u);
  EXPECT_EQ((*once)[0]->update().prefix().elem(0).name(), "system");

  // Without a user name and password the target refuses the call as Unauthenticated.
  auto stranger = Connect({config::TargetAddress{"127.0.0.1:" + port}, config::TargetInsecure{true}});
  auto refused = runtime::Await(stranger->Capabilities(ctx));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "rpc error: code = Unauthenticated desc = Authentication failed");
  cancel();
  // The reader must return within 5 s of the cancel.
  EXPECT_EQ(done->get_future().wait_for(5s), std::future_status::ready);
}

TEST_F(PeerTest, PythonClientAgainstOurSimulatedTarget) {
  auto response = std::make_shared<::gnmi::SubscribeResponse>();
  auto* update = response->mutable_update()->add_update();
  update->mutable_path()->add_elem()->set_name("uptime");
  update->mutable_val()->set_uint_val(99);
  // Maps a subscription path to the responses the simulated target sends for it.
  SimulatedPaths data{{"system/state", {response}}};
  TestTargetServer server(data, {});
  // In ONCE mode the update is followed by a sync response. In STREAM mode the third line is the
  // same update again. In both modes the output then ends and the client exits with 0.
  for (std::string mode : {"ONCE", "STREAM"}) {
    Process client({kPython, PEER_SCRIPT, "client", server.Address(), mode, "/system/state"});
    EXPECT_EQ(client.Line(), R"({"version": "test 0.7.0"})") << mode;
    // The uint64 value appears as the JSON string "99", as the protobuf JSON mapping writes 64-bit
    // integers.
    std::string recorded = R"({"update": {"update": [{"path": {"elem": [{"name": "uptime"}]}, "val": {"uintVal": "99"}}]}})";
    EXPECT_EQ(client.Line(), recorded) << mode;
    EXPECT_EQ(client.Line(), mode == "ONCE" ? R"({"syncResponse": true})" : recorded) << mode;
    EXPECT_EQ(client.Line(), "") << mode;
    EXPECT_EQ(client.Wait(), 0) << mode;
  }
}

// The target's certificate is verified against the trust store, here a test
// CA; a failed handshake is logged with its own reason and the target.
TEST_F(PeerTest, MutualTLSWithATestCA) {
  std::string d = dir.string();
  std::string r = (dir / "rogue").string();
  // The untrusted target presents the other CA's server certificate but trusts the test CA for
  // clients. The plain target has no TLS at all.
  auto trusted = PythonTarget({"--tls", d + "/server.crt", d + "/server.key", d + "/ca.crt"});
  // Copied because each PythonTarget call overwrites port.
  const std::string trusted_port = port;
  auto untrusted = PythonTarget({"--tls", r + "/server.crt", r + "/server.key", d + "/ca.crt"});
  const std::string untrusted_port = port;
  auto plain = PythonTarget({});
  const std::string plain_port = port;
  config::TargetTLSCert cert{d + "/client.crt"};
  config::TargetTLSKey key{d + "/client.key"};
  config::TargetTLSCert rogue_cert{r + "/client.crt"};
  config::TargetTLSKey rogue_key{r + "/client.key"};
  config::TargetTLSCert ca_as_cert{d + "/ca.crt"};
  // Expected both with and without verification, because the check runs before any handshake.
  const std::string ca_as_cert_said = "client certificate " + d +
                                      "/ca.crt does not go with private key " + d +
                                      "/client.key: it is a CA certificate";
  // A handshake that should pass gets the time a loaded machine needs; one
  // that should fail fails as well within a short limit.
  struct Limits {
    config::TargetTimeout dial;
    std::chrono::nanoseconds call;
  };
  const Limits generous{config::TargetTimeout{20s}, 25s};
  const Limits brief{config::TargetTimeout{300ms}, 1s};
  struct Case {
    std::string name;
    std::string address;
    TargetOptions options;
    Limits limits;
    std::string reason;  // empty: connects
  };
  std::vector<Case> cases = {
      {"verified against the trusted CA", "127.0.0.1:" + trusted_port, {cert, key}, generous, ""},
      {"unverified with client certificate", "127.0.0.1:" + untrusted_port,
       {cert, key, config::TargetSkipVerify{true}}, generous, ""},
      {"a certificate of an untrusted CA", "127.0.0.1:" + untrusted_port, {cert, key}, brief,
       "certificate verify failed"},
      {"a host name not in the certificate", "localhost:" + trusted_port, {cert, key}, brief,
       "Peer name localhost is not in peer certificate"},
      {"TLS against a plaintext target", "127.0.0.1:" + plain_port, {cert, key}, brief,
       "wrong version number"},
      {"without client certificate", "127.0.0.1:" + trusted_port, {config::TargetSkipVerify{true}},
       brief, "Socket closed"},
      {"a client certificate of an untrusted CA", "127.0.0.1:" + trusted_port, {rogue_cert, rogue_key},
       brief, "Socket closed"},
      // Fails before a handshake, naming both files.
      {"the CA's certificate as the client's", "127.0.0.1:" + trusted_port, {ca_as_cert, key},
       brief, ca_as_cert_said},
      {"the CA's certificate as the client's, unverified", "127.0.0.1:" + trusted_port,
       {ca_as_cert, key, config::TargetSkipVerify{true}}, brief, ca_as_cert_said},
      // Files that do not parse fail before a dial too, naming the file and the cause.
      {"certificate and key swapped", "127.0.0.1:" + trusted_port,
       {config::TargetTLSCert{d + "/client.key"}, config::TargetTLSKey{d + "/client.crt"}}, brief,
       "client certificate " + d +
           "/client.key: it holds a private key, not a certificate: are certificate and "
           "privateKey swapped?"},
      {"a key under a pass phrase", "127.0.0.1:" + trusted_port,
       {cert, config::TargetTLSKey{d + "/client.enc.key"}}, brief,
       "private key " + d + "/client.enc.key: it is encrypted with a pass phrase"},
      {"a DER certificate", "127.0.0.1:" + trusted_port,
       {config::TargetTLSCert{d + "/client.der"}, key}, brief,
       "client certificate " + d + "/client.der: it is not PEM"},
      {"a key file that is not PEM", "127.0.0.1:" + trusted_port,
       {cert, config::TargetTLSKey{d + "/client.der"}, config::TargetSkipVerify{true}}, brief,
       "private key " + d + "/client.der: it is not PEM"},
  };
  for (Case& c : cases) {
    // A fresh capture for each case keeps log entries from earlier cases from matching this case's
    // reason.
    log = std::make_shared<logger::CaptureWriter>();
    // The address and the dial timeout are added to the case's own options.
    c.options.push_back(config::TargetAddress{c.address});
    c.options.push_back(c.limits.dial);
    auto device = Connect(c.options);
    // The call deadline comes from the case's limits; stop releases the timer once the call has
    // returned.
    auto [call_ctx, stop] = runtime::WithTimeout(ctx, runtime::RealClock(), c.limits.call);
    auto capabilities = runtime::Await(device->Capabilities(call_ctx), c.name);
    stop();
    // The call succeeds exactly when the case expects no reason.
    EXPECT_EQ(bool(capabilities), c.reason.empty()) << c.name;
    if (capabilities) {
      EXPECT_EQ((*capabilities)->gnmi_version(), "python 0.7.0") << c.name;
      continue;
    }
    // A target that refuses the client's certificate closes the connection:
    // that is all the client learns.
    std::string said = capabilities.error().Message();
    // The reason may appear only in a log entry, so the error and all entries are searched
    // together.
    for (const auto& entry : log->Entries()) said += "\n" + entry;
    EXPECT_THAT(said, HasSubstr(c.reason)) << c.name;
    // The failure text must also name the target's address.
    EXPECT_THAT(said, HasSubstr(c.address)) << c.name;
  }
}

// A stream of changes says nothing while nothing changes; once it has failed
// its values are unknown until the target synchronises it again.
TEST_F(PeerTest, ValuesOfAKilledTargetsStreamOfChangesAreStaleUntilItsNextSync) {
  auto target = PythonTarget({});
  // With the manual clock, the wait before a new subscription runs only when the test advances the
  // clock.
  GnmiStreamingTelemetrySourceFactory manual(kit::runtime::Runtime::Process().Blocking(), clock);
  auto device =
      Connect(manual, {config::TargetAddress{"127.0.0.1:" + port}, config::TargetInsecure{true}}, clock);
  StartReader(device);
  ASSERT_FALSE(device->Subscribe(ctx, {"s", "/interfaces/interface[name=eth0]/state", "ON_CHANGE", {}}, "py"));
  const std::string path = "interfaces/interface[name=eth0]/state/counter";
  runtime::WaitFor("the first notification",
                   [&] { return Published(*device, path) == tree::kStanding; });
  // SIGKILL closes the connection without an orderly end of the stream.
  target->Kill();
  runtime::WaitFor("the value to become stale", [&] { return Published(*device, path) == tree::kStale; });
  // The new target listens on the same port, so the device's retry reaches it.
  target = PythonTarget({"--port", port});
  runtime::WaitFor("the resubscription's sync", [&] {
    // Each pending timer is fired by a one-minute advance, so the retry delay passes without real
    // waiting.
    if (clock.PendingTimers() > 0) clock.Advance(1min);
    return Published(*device, path) == tree::kStanding;
  });
  // After the resync the counter reads 42u again.
  EXPECT_EQ(SelectedText(*device, path), "42u");
}

// A live target's values of every kind read as a recording of the same
// values replays them; what has no plain form reads as None, with a warning.
TEST_F(PeerTest, EveryKindReadsTheSameLiveAndReplayed) {
  auto target = PythonTarget({"--every-kind"});
  auto live = Connect({config::TargetAddress{"127.0.0.1:" + port}, config::TargetInsecure{true}});
  StartReader(live);
  ASSERT_FALSE(live->Subscribe(ctx, {"k", "/kinds", "ON_CHANGE", {}}, "py"));

  // The recording holds the same values the every-kind target sends, in JSON form; its first line
  // names the subscription path.
  auto recording = gnmirec::Parsegnmirec(R"(subscription-path: kinds
{"update": {"prefix": {"elem": [{"name": "kinds"}]}, "update": [
  {"path": {"elem": [{"name": "str"}]}, "val": {"stringVal": "up"}},
  {"path": {"elem": [{"name": "asc"}]}, "val": {"asciiVal": "plain"}},
  {"path": {"elem": [{"name": "int"}]}, "val": {"intVal": "-3"}},
  {"path": {"elem": [{"name": "uint"}]}, "val": {"uintVal": "7"}},
  {"path": {"elem": [{"name": "bool"}]}, "val": {"boolVal": true}},
  {"path": {"elem": [{"name": "bytes"}]}, "val": {"bytesVal": "aGk="}},
  {"path": {"elem": [{"name": "flt"}]}, "val": {"floatVal": 0.1}},
  {"path": {"elem": [{"name": "dbl"}]}, "val": {"doubleVal": 2.5}},
  {"path": {"elem": [{"name": "dec"}]}, "val": {"decimalVal": {"digits": "12345", "precision": 2}}},
  {"path": {"elem": [{"name": "jsi"}]}, "val": {"jsonVal": "42"}},
  {"path": {"elem": [{"name": "jss"}]}, "val": {"jsonIetfVal": "\"UP\""}},
  {"path": {"elem": [{"name": "jsb"}]}, "val": {"jsonIetfVal": "true"}},
  {"path": {"elem": [{"name": "jso"}]}, "val": {"jsonIetfVal": "{\"a\": 1}"}},
  {"path": {"elem": [{"name": "list"}]}, "val": {"leaflistVal": {"element": [{"asciiVal": "a"}, {"uintVal": "2"}]}}}
]}
}
)",
                                         "rec");
  ASSERT_TRUE(recording) << recording.error();
  // The recording's path and responses become the simulated target's data.
  SimulatedPaths data{{recording->SubscriptionPath, recording->Subs}};
  SimulatedStreamingTelemetrySourceFactory replaying(data, logger::Logger());
  auto replayed = Connect(replaying, {config::TargetAddress{"sim:1"}});
  StartReader(replayed);
  ASSERT_FALSE(replayed->Subscribe(ctx, {"k", "/kinds", "SAMPLE", {.SampleInterval = 10s}}, "rec"));

  // The decimal with digits 12345 and precision 2 reads as 123.45f. The JSON object under jso has
  // no plain form, so it reads as None.
  const std::string want =
      R"({"asc":"plain","bool":True,"bytes":b"hi","dbl":2.5f,"dec":123.45f,"flt":0.1f,)"
      R"("int":-3,"jsb":True,"jsi":42f,"jso":None,"jss":"UP","list":["a",2u],"str":"up","uint":7u})";
  for (const auto& device : {live, replayed}) {
    // kinds/str reads None until the first notification arrives.
    runtime::WaitFor("the notification", [&] { return SelectedText(*device, "kinds/str") != "None"; });
    EXPECT_EQ(SelectedText(*device, "kinds"), want);
  }
  std::size_t warnings = 0;
  for (const auto& entry : log->Entries()) {
    if (entry.find("gNMI value reads as None: it has no plain form") != std::string::npos) {
      EXPECT_THAT(entry, HasSubstr("/kinds/jso"));
      ++warnings;
    }
  }
  // Each device warns once for jso, and each warning names /kinds/jso.
  EXPECT_EQ(warnings, 2u);  // one for each device
}

// A target that completes the connection and answers no call: each call ends
// at the device's timeout, and the start warns and asks again a minute later.
TEST_F(PeerTest, CallsToATargetThatNeverAnswersEndAtTheTimeout) {
  auto target = PythonTarget({"--silent"});
  GnmiStreamingTelemetrySourceFactory manual(kit::runtime::Runtime::Process().Blocking(), clock);
  auto device = Connect(manual,
                        {config::TargetAddress{"127.0.0.1:" + port}, config::TargetInsecure{true},
                         config::TargetTimeout{300ms}},
                        clock);
  StartReader(device);
  // Collects the capability retry warnings found in the log so far.
  auto warnings = [&] {
    std::vector<std::string> found;
    for (const auto& entry : log->Entries()) {
      if (entry.find("failed to get gNMI capabilities, will retry in 1m0s") != std::string::npos) {
        found.push_back(entry);
      }
    }
    return found;
  };
  runtime::WaitFor("the first warning", [&] { return !warnings().empty(); });
  // The first attempt ends at the device's 300 ms timeout.
  EXPECT_THAT(warnings()[0], HasSubstr("rpc error: code = DeadlineExceeded"));
  runtime::WaitFor("the retry's warning", [&] {
    // Fires the one-minute retry delay on the manual clock so the second warning comes without
    // real waiting.
    if (clock.PendingTimers() > 0) clock.Advance(1min);
    return warnings().size() >= 2;
  });

  // ctx has no deadline of its own, so these calls also end at the device's 300 ms timeout.
  auto capabilities = runtime::Await(device->Capabilities(ctx), "the capabilities request");
  ASSERT_FALSE(capabilities);
  EXPECT_THAT(capabilities.error().Message(), HasSubstr("rpc error: code = DeadlineExceeded"));
  auto once = runtime::Await(device->SubscribeOnce(ctx, "/system", "json_ietf"),
                             "the one-shot subscription");
  ASSERT_FALSE(once);
  EXPECT_THAT(once.error().Message(), HasSubstr("rpc error: code = DeadlineExceeded"));
}

// A host written as a bare IPv6 address is dialled in brackets.
TEST_F(PeerTest, DialsABareIPv6Host) {
  // The target listens only on the IPv6 loopback.
  auto target = PythonTarget({"--host", "::1"});
  config::Device configured;
  configured.Host = "::1";
  configured.Config.Gnmi.emplace();
  configured.Config.Gnmi->Port = port;
  configured.Config.Gnmi->Insecure = true;
  // The options come from a device configuration, as they would in normal use, and not from
  // hand-written TargetOptions.
  auto device = Connect(configured.GnmiClientConfig());
  auto capabilities = runtime::Await(device->Capabilities(ctx));
  ASSERT_TRUE(capabilities) << capabilities.error();
  EXPECT_EQ((*capabilities)->gnmi_version(), "python 0.7.0");
}

}  // namespace
}  // namespace zendor::gnmi

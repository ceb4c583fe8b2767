/*
 * Exercises the capability server end to end over a Unix socket: a missing socket-path variable, a
 * stale socket, unsafe directories, peers of another user, and how Stop first waits for calls in
 * flight and then cancels them after Server::kStopGrace. RunningServer starts a server on a
 * temporary path. AskHostAgent drives it through a Python client and gives back one JSON reply per
 * call, carrying its code and details. The RawFrame tests send bytes through a hand-built callback
 * service and through curl with the relay content subtype, and check that frames carry protobuf
 * wire bytes unchanged in both directions.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/codegen/server_callback_handlers.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/impl/rpc_service_method.h>
#include <gtest/gtest.h>

#include "capability/pprof_service.h"
#include "capability/raw_frame.h"
#include "capability/server.h"
#include "capability/supervised_service.h"
#include "capability/testing/host_agent_client.h"
#include "capability/testing/running_server.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/env/env.h"
#include "lib/kit/file/read.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/testing/wait_for.h"

namespace zendor::capability {
namespace {

namespace fs = std::filesystem;
namespace runtime = kit::runtime;
using testing::AskHostAgent;
using testing::HostAgentStubs;
using testing::RunningServer;
using testing::TempDir;

// A socket file at path that nothing listens on any more.
void MakeStaleSocket(const std::string& path) {
  // The address is value-initialised, so the bytes after the copied path stay zero and terminate
  // it.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // bind on a Unix address creates the socket file on disk; closing it without listen or unlink
  // leaves a file that nothing answers on.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// With the variable unset, Run returns at once with an error naming the variable instead of
// serving.
TEST(ServerTest, WithoutASocketPathEndsAtOnce) {
  // Set and Unset give back an error that is false on success.
  ASSERT_FALSE(kit::env::Unset("TARVIX_SERVER_SOCKET_PATH"));
  // This constructor gets no path, so the only source left for one is the environment variable.
  Server server(runtime::Runtime::Process().Blocking());
  auto err = runtime::Await(server.Run(runtime::Background()));
  EXPECT_EQ(err.Message(), "missing TARVIX_SERVER_SOCKET_PATH");
}

TEST(ServerTest, ReplacesAStaleSocketWithAnOwnerOnlyOneAndRemovesItAtTheEnd) {
  TempDir dir;
  const std::string path = dir.Path() + "/agent.sock";
  // The stale file is made first, so the server has to deal with a socket file already at its
  // path.
  MakeStaleSocket(path);
  ASSERT_FALSE(kit::env::Set("TARVIX_SERVER_SOCKET_PATH", path));
  BaseSupervisedService supervised;
  RunningServer running(path, {&supervised}, "");

  struct stat st {};
  // lstat does not follow links, so this checks the entry at path itself.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Only the permission bits are compared: 0600 gives read and write to the owner and nothing to
  // group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  HostAgentStubs stubs;
  // BaseSupervisedService answers ReloadConfig with UNIMPLEMENTED, so getting that code shows the
  // call reached the new, live socket.
  auto replies = AskHostAgent(stubs, path, {"ReloadConfig"});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["code"], "UNIMPLEMENTED");

  // A clean Stop gives back a false error, and the socket file must be gone afterwards.
  EXPECT_FALSE(running.Stop());
  EXPECT_FALSE(fs::exists(path));
  // Unset again so the variable does not reach later tests in the same process.
  ASSERT_FALSE(kit::env::Unset("TARVIX_SERVER_SOCKET_PATH"));
}

TEST(ServerTest, StopsOnceTheCallsInFlightHaveFinished) {
  TempDir dir;
  const std::string path = dir.Path() + "/agent.sock";
  // The manual clock lets the profile's 5s pass only when the test advances it.
  runtime::ManualClock clock;
  BasePprofService pprof(runtime::Runtime::Process().Blocking(), runtime::Background(), clock);
  RunningServer running(path, {&pprof}, path);
  HostAgentStubs stubs;
  auto profile = std::async(std::launch::async, [&] {
    return AskHostAgent(stubs, path, {R"(CPUProfile={"duration":"5s"}@)" + dir.Path() + "/cpu"});
  });
  // Waits until the profile sleeps on the clock, so Stop below surely begins while a call is in
  // flight.
  clock.BlockUntilPending(1);
  auto stop = std::async(std::launch::async, [&] { return running.Stop(); });
  // The socket file goes as soon as stopping begins, before calls in flight are done.
  runtime::WaitFor("the socket to go", [&] { return !fs::exists(path); });
  // Stop must still be waiting at this point, because the profile has not finished.
  EXPECT_TRUE(runtime::Pending(stop));
  // Advancing 5s ends the profile's duration; its reply is what lets Stop return.
  clock.Advance(std::chrono::seconds(5));
  // Stop ends without error once the last call has finished inside the grace.
  EXPECT_FALSE(runtime::Ready(stop, "the stop"));
  auto replies = runtime::Ready(profile, "the profile");
  ASSERT_EQ(replies.size(), 1u);
  // OK shows the profile ran to its end rather than being cut off.
  EXPECT_EQ(replies[0]["code"], "OK") << replies[0];
}

TEST(ServerTest, CancelsTheCallsStillRunningAfterTheGrace) {
  TempDir dir;
  const std::string path = dir.Path() + "/agent.sock";
  runtime::ManualClock clock;  // never advanced: the profile outlasts any grace
  BasePprofService pprof(runtime::Runtime::Process().Blocking(), runtime::Background(), clock);
  RunningServer running(path, {&pprof}, path);
  HostAgentStubs stubs;
  auto profile = std::async(std::launch::async, [&] {
    return AskHostAgent(stubs, path, {R"(CPUProfile={"duration":"60s"}@)" + dir.Path() + "/cpu"});
  });
  clock.BlockUntilPending(1);
  // Stop is timed from here to show that it waited out the grace before cancelling.
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_FALSE(running.Stop());
  // The profile never finishes, so Stop can only return after the grace; the bound allows 100 ms
  // of slack below kStopGrace.
  EXPECT_GE(std::chrono::steady_clock::now() - stopping,
            Server::kStopGrace - std::chrono::milliseconds(100));
  auto replies = runtime::Ready(profile, "the profile");
  ASSERT_EQ(replies.size(), 1u);
  // Once the grace runs out, the call still running is cancelled, and its client sees UNAVAILABLE
  // instead of the profile's result.
  EXPECT_EQ(replies[0]["code"], "UNAVAILABLE") << replies[0];
  EXPECT_EQ(replies[0]["details"], "Cancelling all calls");
}

TEST(ServerTest, LeavesAnythingButASocketAloneAndRefusesUnsafeDirectories) {
  TempDir dir;
  const std::string file = dir.Path() + "/file";
  // This content is read back at the end to show the server neither removed nor overwrote a
  // regular file at the socket path.
  std::ofstream(file) << "keep me";
  const std::string subdir = dir.Path() + "/subdir";
  // A non-empty directory at the path must be refused rather than removed; inner is checked for
  // afterwards.
  fs::create_directories(subdir + "/inner");
  const std::string open_dir = dir.Path() + "/open";
  // Its mode is set after creation because create_directory applies the umask.
  fs::create_directory(open_dir);
  ::chmod(open_dir.c_str(), 0777);
  const std::string sticky_dir = dir.Path() + "/sticky";
  // 01777 adds the sticky bit; the case below expects this directory to be accepted even though
  // others can write to it.
  fs::create_directory(sticky_dir);
  ::chmod(sticky_dir.c_str(), 01777);

  const struct {
    std::string path;
    std::string error;  // empty: serves
  } cases[] = {
      {file, "failed to reset socket file: " + file + " exists and is not a socket"},
      {subdir, "failed to reset socket file: " + subdir + " exists and is not a socket"},
      {open_dir + "/agent.sock", "socket directory " + open_dir + ": writable by other users"},
      {dir.Path() + "/missing/agent.sock",
       "socket directory " + dir.Path() + "/missing: No such file or directory"},
      {sticky_dir + "/agent.sock", ""},
  };
  BaseSupervisedService supervised;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Each case builds its own server and passes the path directly instead of through the
    // environment.
    Server server(runtime::Runtime::Process().Blocking(), c.path);
    server.RegisterService(&supervised);
    auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
    // Cancelling up front lets the serving case return from Run without error once it is past the
    // checks, instead of serving forever.
    if (c.error.empty()) cancel();
    auto err = runtime::Await(server.Run(ctx));
    // A false error compares as the empty string, which is what the serving case expects.
    EXPECT_EQ(err ? err.Message() : "", c.error);
  }
  // Neither refusal may have touched what was already at the path.
  std::ifstream kept(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
  EXPECT_TRUE(fs::is_directory(subdir + "/inner"));
}

TEST(ServerTest, RefusesAPeerOfAnotherUser) {
  // setpriv needs root to switch to nobody's uid and gid.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the client as nobody";
  // 0755 lets nobody reach the socket through the directory, so the refusal cannot come from
  // directory permissions.
  TempDir dir(0755);
  const std::string path = dir.Path() + "/agent.sock";
  BaseSupervisedService supervised;
  RunningServer running(path, {&supervised}, path);
  // Past the socket's mode, as if it had been opened up.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  HostAgentStubs stubs;

  // The call runs as nobody via setpriv and fails as UNAVAILABLE even though the file mode now
  // lets it connect.
  auto refused = AskHostAgent(stubs, path, {"CapabilityState"}, "nobody");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]["code"], "UNAVAILABLE") << refused[0];
  // The same call from the test's own user succeeds, so the refusal came from who the peer is.
  auto served = AskHostAgent(stubs, path, {"CapabilityState"});
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0]["code"], "OK") << served[0];
}

// A service whose one method takes and answers raw frames, as a relay does.
class EchoService final : public grpc::Service {
 public:
  // The method's full gRPC path; it is called by name because there is no generated stub for it.
  static constexpr const char* kMethod = "/zendor.test.Relay/Echo";

  // The method is registered without a handler, and index 0 is then switched to a callback handler
  // whose request and reply are both RawFrame, so nothing parses the bytes.
  EchoService() {
    AddMethod(new grpc::internal::RpcServiceMethod(kMethod, grpc::internal::RpcMethod::NORMAL_RPC,
                                                   nullptr));
    MarkMethodCallback(
        0, new grpc::internal::CallbackUnaryHandler<RawFrame, RawFrame>(
               [this](grpc::CallbackServerContext* call, const RawFrame* request, RawFrame* reply) {
                 {
                   std::lock_guard lock(mu_);
                   received_ = request->Data;
                 }
                 // The reply appends "|echo" so the test can tell a reply apart from its request
                 // sent back unchanged.
                 reply->Data = request->Data + "|echo";
                 auto* reactor = call->DefaultReactor();
                 // Finishing the default reactor before returning it completes the unary call
                 // inside the handler.
                 reactor->Finish(grpc::Status::OK);
                 return reactor;
               }));
  }

  // What the last call carried; the lock orders the handler's thread before the test's.
  std::string Received() {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  std::mutex mu_;
  std::string received_;
};

// Makes a blocking unary call by method name through gRPC's internal API, for any Request and
// Reply the channel can serialize; the kTestWait deadline keeps a stuck server from hanging the
// test.
template <class Request, class Reply>
grpc::Status Call(const std::shared_ptr<grpc::Channel>& channel, const char* method,
                  const Request& request, Reply& reply) {
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + runtime::kTestWait);
  grpc::internal::RpcMethod rpc(method, grpc::internal::RpcMethod::NORMAL_RPC, channel);
  return grpc::internal::BlockingUnaryCall<Request, Reply>(channel.get(), rpc, &context, request,
                                                           &reply);
}

TEST(RawFrameTest, RelayedCallsArriveIntact) {
  TempDir dir;
  const std::string path = dir.Path() + "/agent.sock";
  EchoService echo;
  BaseSupervisedService supervised;
  RunningServer running(path, {&echo, &supervised}, path);
  // The unix: prefix makes gRPC dial the socket file at path.
  auto channel = grpc::CreateChannel("unix:" + path, grpc::InsecureChannelCredentials());

  // Bytes that are no protobuf at all pass untouched both ways.
  const std::string bytes("\x00\xff\x01 not a message \x80", 19);
  RawFrame echoed;
  // Request and reply are both RawFrame, so the bytes are never parsed as protobuf on either side.
  ASSERT_TRUE(Call(channel, EchoService::kMethod, RawFrame{bytes}, echoed).ok());
  EXPECT_EQ(echo.Received(), bytes);
  EXPECT_EQ(echoed.Data, bytes + "|echo");

  // A typed service decodes a relayed request, and its reply relays back.
  auto request = Marshal(tarvix::dravin::v202312::GatherMetricsRequest());
  ASSERT_TRUE(request);
  RawFrame raw_reply;
  // Raw bytes go to the typed GatherMetrics method, and its reply comes back as raw bytes that are
  // decoded by hand below.
  ASSERT_TRUE(Call(channel, "/tarvix.dravin.v202312.SupervisedService/GatherMetrics",
                   RawFrame{*request}, raw_reply)
                  .ok());
  tarvix::dravin::v202312::GatherMetricsResponse reply;
  // Unmarshal gives back an error that is false on success.
  ASSERT_FALSE(Unmarshal(raw_reply.Data, reply));
  EXPECT_GT(reply.metrics_size(), 0);
}

// The host agent relays with the content subtype "dv-proxy"; the frame's
// bytes are the protobuf wire form either way.
TEST(RawFrameTest, ServesCallsOfTheRelaySubtype) {
  TempDir dir;
  const std::string path = dir.Path() + "/agent.sock";
  BaseSupervisedService supervised;
  RunningServer running(path, {&supervised}, path);
  const std::string request = dir.Path() + "/request", reply = dir.Path() + "/reply",
                    headers = dir.Path() + "/headers";
  std::ofstream(request, std::ios::binary) << std::string(5, '\0');  // an empty message
  // curl speaks gRPC by hand: HTTP/2 without an upgrade, the dv-proxy content type and te:
  // trailers; the header dump given with -D is where grpc-status is looked for.
  const std::string command =
      "curl -s --http2-prior-knowledge --unix-socket " + path +
      " -H 'content-type: application/grpc+dv-proxy' -H 'te: trailers' --data-binary @" + request +
      " -o " + reply + " -D " + headers +
      " http://localhost/tarvix.dravin.v202312.SupervisedService/GatherMetrics";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  auto head = kit::file::ReadWholeFile(headers);
  ASSERT_TRUE(head);
  EXPECT_NE(head->find("grpc-status: 0"), std::string::npos) << *head;
  auto body = kit::file::ReadWholeFile(reply);
  ASSERT_TRUE(body);
  // The body is one gRPC frame, a 5-byte prefix (compression flag and length) and then the
  // message, which must not be empty.
  ASSERT_GT(body->size(), 5u);
  tarvix::dravin::v202312::GatherMetricsResponse answer;
  // Skipping the 5-byte prefix leaves the protobuf message itself.
  ASSERT_FALSE(Unmarshal(std::string_view(*body).substr(5), answer));
  EXPECT_GT(answer.metrics_size(), 0);
}

TEST(RawFrameTest, OnlyFramesAndProtobufMessagesAreCarried) {
  // Marshal and Unmarshal refuse types that are neither RawFrame nor protobuf messages and name
  // the type in the error.
  EXPECT_EQ(Marshal(42).error().Message(), "failed to marshal, message is int, want proto.Message");
  double target = 0;
  EXPECT_EQ(Unmarshal("x", target).Message(),
            "failed to unmarshal, message is double, want proto.Message");
  RawFrame frame{"ab"};
  // Unmarshal into a RawFrame appends to Data instead of replacing it, so "ab" followed by "cd"
  // gives "abcd".
  EXPECT_FALSE(Unmarshal("cd", frame));
  EXPECT_EQ(frame.Data, "abcd");
}

}  // namespace
}  // namespace zendor::capability

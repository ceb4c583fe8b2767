#include "influx/http.h"

#include <gtest/gtest.h>

#include "influx/testing/capture_server.h"
#include "lib/kit/testing/descriptor_limit.h"

namespace zendor::influx {
namespace {

using namespace std::chrono_literals;

// A post that cannot have a socket says so, not that the server is out of reach.
TEST(CurlTransportTest, NoDescriptorForTheConnectionIsNamed) {
  CaptureServer warm, server;
  auto transport = NewCurlTransport(5s);
  Request request;
  request.Body = "m f=1i 1\n";
  // The runtime and curl have what they keep before the limit; the connection
  // to warm is not the one wanted next.
  request.Url = warm.URL() + "/api/v2/write";
  ASSERT_TRUE(transport->RoundTrip(kit::runtime::Background(), request).has_value());
  request.Url = server.URL() + "/api/v2/write";
  kit::testing::NoSpareDescriptors no_spare;
  ASSERT_TRUE(no_spare.Holds());
  auto answer = transport->RoundTrip(kit::runtime::Background(), request);
  no_spare.Restore();
  ASSERT_FALSE(answer.has_value());
  const std::string message = answer.error().Message();
  EXPECT_NE(message.find("Too many open files"), std::string::npos) << message;
  EXPECT_EQ(message.find("Couldn't connect"), std::string::npos) << message;
  // With descriptors again the same transport posts.
  auto again = transport->RoundTrip(kit::runtime::Background(), request);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->Status, 204);
}

}  // namespace
}  // namespace zendor::influx

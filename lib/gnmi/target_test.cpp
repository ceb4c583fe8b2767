#include "lib/gnmi/target.h"

#include <string>

#include <gtest/gtest.h>

#include "lib/kit/runtime/io.h"

namespace gnmilib {
namespace {

// gRPC ends the process on such a byte in the metadata of the first call, so
// the target is refused before it makes one; the value is never named.
TEST(TargetTest, CredentialsThatMetadataCannotCarryAreRefused) {
  using namespace std::string_literals;
  const struct {
    std::string username, password, error;  // error empty: accepted
  } cases[] = {
      {"admin", "hunter2 ~!", ""},
      {"", "", ""},
      {"admin", "hunter2\n", "gNMI password"},
      {"admin", "hunter2\0"s, "gNMI password"},
      {"admin", "hunter2\x7f", "gNMI password"},
      {"admin", "hunter2\t", "gNMI password"},
      {"admin", "hunter2\xc3\xa4", "gNMI password"},
      {"hunter2\r\n", "pw", "gNMI username"},
  };
  for (const auto& c : cases) {
    TargetConfig config;
    config.Address = "127.0.0.1:1";
    config.Username = c.username;
    config.Password = c.password;
    auto target = Target::New(config, runtime::Runtime::Process().Blocking());
    if (c.error.empty()) {
      EXPECT_TRUE(target) << target.error().Message();
      continue;
    }
    ASSERT_FALSE(target) << testing::PrintToString(c.password);
    EXPECT_EQ(target.error().Message(),
              c.error + " holds a control character or a byte outside printable ASCII, which "
                        "gRPC metadata cannot carry");
  }
}

}  // namespace
}  // namespace gnmilib

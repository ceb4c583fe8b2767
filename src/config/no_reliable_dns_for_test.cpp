#include <gtest/gtest.h>

#include "lib/kit/env/env.h"

namespace zendor::config {
namespace {

// The default configuration's backend client must not resolve the backend's
// host names in tests.
class NoReliableDns : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_FALSE(kit::env::Set("TARVIX_RELIABLE_DNS_ENABLED", "false")); }
};

[[maybe_unused]] const auto* const kNoReliableDns =
    ::testing::AddGlobalTestEnvironment(new NoReliableDns);

}  // namespace
}  // namespace zendor::config

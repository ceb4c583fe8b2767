/*
 * Checks that fmt, streams and both nlohmann JSON types print only the mask, while Value still
 * returns the clear text.
 */
#include "lib/kit/secret/secret.h"

#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zendor::kit::secret {
namespace {

TEST(SecretTest, EveryTextFormIsMasked) {
  const Secret secret("public");
  EXPECT_EQ(fmt::format("{}", secret), "********");
  // Width, type and debug specs are all skipped by the formatter's parse, so none of them pads or
  // quotes the mask.
  EXPECT_EQ(fmt::format("{:>20}", secret), "********");
  EXPECT_EQ(fmt::format("{:d}", secret), "********");
  EXPECT_EQ(fmt::format("{:?}", secret), "********");
  std::ostringstream stream;
  stream << secret;
  EXPECT_EQ(stream.str(), "********");
  EXPECT_EQ(nlohmann::json(secret).dump(), R"("********")");
  const nlohmann::ordered_json document{{"password", secret}};
  EXPECT_EQ(document.dump(), R"({"password":"********"})");
  EXPECT_EQ(secret.Value(), "public");
}

}  // namespace
}  // namespace zendor::kit::secret

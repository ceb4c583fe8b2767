#include "sentry/client/dsn.h"

#include <gtest/gtest.h>

namespace zendor::sentry::client {
namespace {

TEST(DsnTest, BuildsTheEnvelopeURLAndAuthHeader) {
  struct Case {
    const char* dsn;
    const char* url;
    const char* auth;
  };
  const Case cases[] = {
      {"https://abc@o1.ingest.example.io/42", "https://o1.ingest.example.io/api/42/envelope/",
       "Sentry sentry_version=7, sentry_client=zendor-sentry/1.0, sentry_key=abc"},
      {"http://abc:shh@127.0.0.1:9000/sub/path/7/", "http://127.0.0.1:9000/sub/path/api/7/envelope/",
       "Sentry sentry_version=7, sentry_client=zendor-sentry/1.0, sentry_key=abc, sentry_secret=shh"},
      {"https://k@[::1]:8443/1", "https://[::1]:8443/api/1/envelope/",
       "Sentry sentry_version=7, sentry_client=zendor-sentry/1.0, sentry_key=k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    auto dsn = Dsn::Parse(c.dsn);
    ASSERT_TRUE(dsn) << dsn.error();
    EXPECT_EQ(dsn->EnvelopeURL(), c.url);
    EXPECT_EQ(dsn->AuthHeader().Value(), c.auth);
    EXPECT_EQ(fmt::format("{}", dsn->AuthHeader()), "********");
  }
}

TEST(DsnTest, MalformedKeysAreRefusedWithoutRepeatingThem) {
  struct Case {
    const char* dsn;
    const char* error;
  };
  const Case cases[] = {
      {"topsecret@host/1", "invalid DSN: missing scheme"},
      {"ftp://topsecret@host/1", "invalid DSN: scheme must be http or https"},
      {"https://host/1", "invalid DSN: missing public key"},
      {"https://:topsecret@host/1", "invalid DSN: missing public key"},
      {"https://topsecret@/1", "invalid DSN: missing host"},
      {"https://topsecret@host:http/1", "invalid DSN: bad port"},
      {"https://topsecret@host:70000/1", "invalid DSN: bad port"},
      {"https://topsecret@host", "invalid DSN: missing project id"},
      {"https://topsecret@host/", "invalid DSN: missing project id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    auto dsn = Dsn::Parse(c.dsn);
    ASSERT_FALSE(dsn);
    EXPECT_EQ(dsn.error().Message(), c.error);
  }
}

}  // namespace
}  // namespace zendor::sentry::client

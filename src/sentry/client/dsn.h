#pragma once

#include <string>
#include <string_view>

#include "lib/kit/errors/error.h"
#include "lib/kit/secret/secret.h"

namespace zendor::sentry::client {

// A project key: scheme://public_key[:secret_key]@host[:port]/[path/]project_id.
// The keys are secrets: they travel only in the authentication header.
class Dsn {
 public:
  // Accepts http and https; a missing key, host or project id, or a bad
  // port, is an error whose text never repeats the keys.
  static kit::errors::Result<Dsn> Parse(std::string_view text);

  // Where events go: scheme://host[:port]/[path/]api/project_id/envelope/.
  std::string EnvelopeURL() const;

  // The value of the X-Sentry-Auth header.
  kit::secret::Secret AuthHeader() const;

  const std::string& Host() const { return host_; }

 private:
  std::string scheme_;
  kit::secret::Secret public_key_;
  kit::secret::Secret secret_key_;
  std::string host_;  // with its port when one was given
  std::string path_;  // between the host and the project id, "/" at both ends
  std::string project_id_;
};

}  // namespace zendor::sentry::client

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/secret_variables.h"
#include "lib/kit/errors/error.h"

// The environment file and the listing of the environment that is safe to
// show.
namespace zendor::config {

// Sets every variable of a YAML mapping of names to scalar values (as
// written; null is empty). A read error is returned unchanged, a decoding
// error after the path, and then nothing is set; the first failure to set a
// variable is returned.
kit::errors::Error SetEnvVars(const std::string& path);

// "NAME=value" for the TARVIX* variables and the proxy variables, in the
// environment's order: the API email and token and the secret variables
// elided, proxy passwords redacted.
std::vector<std::string> GetMostEnvVars(const SecretVariables& secret_variables);

// "name=url" with the URL's password written as "xxxxx"; a value that is no
// URL gives "name=(elided-due-to-url-parse-error)".
std::string RedactProxy(std::string_view name, std::string_view value);

}  // namespace zendor::config

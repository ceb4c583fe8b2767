#pragma once

#include <nlohmann/json_fwd.hpp>

namespace zendor::zendor {

// Replaces, at any depth, every text or number held under a key that names a
// credential (community, password, passphrase, key, token, secret, private,
// authorization), and the user information of URL texts, with "********";
// the inspect document is handed to diagnostics and must never carry one.
void MaskCredentials(nlohmann::ordered_json& doc);

}  // namespace zendor::zendor

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/snmp/usm_keys.h"

namespace snmplib {

// The truncated HMAC of a whole message whose authentication parameters are
// zero-filled.
std::string Digest(AuthProtocol protocol, std::string_view key, std::string_view message);
// Whether digest is the truncated HMAC of message (its digest zero-filled),
// compared in constant time.
bool VerifyDigest(AuthProtocol protocol, std::string_view key, std::string_view message,
                  std::string_view digest);

struct Encrypted {
  std::string Ciphertext;
  std::string PrivacyParameters;  // the salt
};

// Encrypts a scoped PDU with a localised privacy key of PrivKeyLength bytes.
errors::Result<Encrypted> Encrypt(PrivProtocol protocol, std::string_view key,
                                  std::int32_t engine_boots, std::int32_t engine_time,
                                  std::string_view plaintext);
errors::Result<std::string> Decrypt(PrivProtocol protocol, std::string_view key,
                                    std::int32_t engine_boots, std::int32_t engine_time,
                                    std::string_view privacy_parameters,
                                    std::string_view ciphertext);

}  // namespace snmplib

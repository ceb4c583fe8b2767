#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/kit/errors/error.h"

struct evp_md_st;

namespace snmplib {

namespace errors = zendor::kit::errors;

// Protocol codes as the client settings carry them.
enum class AuthProtocol : std::uint8_t {
  NoAuth = 1,
  MD5 = 2,
  SHA = 3,
  SHA224 = 4,
  SHA256 = 5,
  SHA384 = 6,
  SHA512 = 7,
};

// AES192/AES256 extend short localised keys by hashing (Blumenthal);
// AES192C/AES256C by localising the key again as a password (Reeder).
enum class PrivProtocol : std::uint8_t {
  NoPriv = 1,
  DES = 2,
  AES = 3,
  AES192 = 4,
  AES256 = 5,
  AES192C = 6,
  AES256C = 7,
};

// OpenSSL's hash of a protocol; nullptr for NoAuth.
const evp_md_st* HashAlgorithm(AuthProtocol protocol);

// Length of the truncated HMAC carried in a message (12 for MD5 and SHA-1,
// 16/24/32/48 for SHA-224/256/384/512); 0 for NoAuth.
std::size_t DigestLength(AuthProtocol protocol);
// Key length the cipher needs: 16 for DES (key and pre-IV), 16/24/32 for AES.
std::size_t PrivKeyLength(PrivProtocol protocol);

// The password-to-key transformation over one megabyte of the repeated password.
errors::Result<std::string> PasswordToKey(AuthProtocol protocol, std::string_view password);
// Localises a key to an engine: H(key || engine id || key).
std::string LocalizeKey(AuthProtocol protocol, std::string_view key, std::string_view engine_id);

// Localised authentication key, cached per protocol, password and engine id.
errors::Result<std::string> LocalizedAuthKey(AuthProtocol auth, std::string_view password,
                                             std::string_view engine_id);
// Localised privacy key, extended to the cipher's key length where the hash is
// too short, cut to that length; cached like LocalizedAuthKey.
errors::Result<std::string> LocalizedPrivKey(AuthProtocol auth, PrivProtocol priv,
                                             std::string_view password,
                                             std::string_view engine_id);

}  // namespace snmplib

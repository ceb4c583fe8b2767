/*
 * Derives SNMPv3 user keys. A password is stretched into a master key by hashing one megabyte of
 * its repetition. The master key is then localised to an agent's engine id, and privacy keys
 * shorter than their cipher needs are extended by one of two schemes and cut to length. Master and
 * localised keys sit in a process-wide, mutex-guarded cache, so the costly stretch runs once per
 * protocol and password.
 */
#include "lib/snmp/usm_keys.h"

#include <openssl/evp.h>

#include <map>
#include <mutex>
#include <tuple>

namespace snmplib {

namespace {

// One megabyte: with 64-byte chunks, PasswordToKey makes 16384 hash updates.
constexpr std::size_t kPasswordExpansion = 1048576;
// Bounds the caches; an agent that keeps changing its engine id cannot grow them.
constexpr std::size_t kMaxCachedKeys = 4096;

std::string Hash(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), out, &length, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), length);
}

using CacheKey = std::tuple<int, int, std::string, std::string>;

// Process-wide cache of derived keys. Passwords sit in its keys; it is never
// printed.
class KeyCache {
 public:
  // Looks up under the lock but runs make without it, so a slow derivation does not hold up other
  // lookups. It also lets a make that calls Get again, as localised keys do through MasterKey,
  // avoid deadlocking on the non-recursive mutex. Two threads may derive the same key at once;
  // emplace keeps the first. Failures are not stored, and a full map is emptied whole.
  template <class Make>
  errors::Result<std::string> Get(std::map<CacheKey, std::string>& map, CacheKey key, Make make) {
    {
      std::lock_guard lock(mu_);
      if (auto it = map.find(key); it != map.end()) return it->second;
    }
    errors::Result<std::string> value = make();
    if (!value) return value;
    std::lock_guard lock(mu_);
    if (map.size() >= kMaxCachedKeys) map.clear();
    map.emplace(std::move(key), *value);
    return value;
  }

  std::map<CacheKey, std::string> master;
  // Holds both kinds of key. Auth keys use priv 0 and privacy keys their PrivProtocol code, which
  // starts at 1, so the two never share an entry.
  std::map<CacheKey, std::string> localized;

 private:
  std::mutex mu_;
};

KeyCache& Cache() {
  static KeyCache cache;
  return cache;
}

errors::Result<std::string> MasterKey(AuthProtocol protocol, std::string_view password) {
  return Cache().Get(Cache().master, CacheKey{static_cast<int>(protocol), 0, password, ""},
                     [&] { return PasswordToKey(protocol, password); });
}

// Reeder: each further block localises the previous block, used as a password.
errors::Result<std::string> ExtendReeder(AuthProtocol auth, std::string key,
                                         std::string_view engine_id, std::size_t need) {
  // Example: a 20-byte SHA-1 key needed at 32 bytes for AES256C gains one 20-byte block: the first
  // block taken as a password, stretched and localised. That gives 40 bytes, which the caller cuts
  // to 32.
  std::string block = key;
  while (key.size() < need) {
    auto master = PasswordToKey(auth, block);
    if (!master) return master;
    block = LocalizeKey(auth, *master, engine_id);
    key += block;
  }
  return key;
}

// Blumenthal: each further block is the hash of the key so far.
std::string ExtendBlumenthal(AuthProtocol auth, std::string key, std::size_t need) {
  while (key.size() < need) key += Hash(HashAlgorithm(auth), key);
  return key;
}

}  // namespace

const EVP_MD* HashAlgorithm(AuthProtocol protocol) {
  switch (protocol) {
    case AuthProtocol::MD5: return EVP_md5();
    case AuthProtocol::SHA: return EVP_sha1();
    case AuthProtocol::SHA224: return EVP_sha224();
    case AuthProtocol::SHA256: return EVP_sha256();
    case AuthProtocol::SHA384: return EVP_sha384();
    case AuthProtocol::SHA512: return EVP_sha512();
    case AuthProtocol::NoAuth: break;
  }
  return nullptr;
}

std::size_t DigestLength(AuthProtocol protocol) {
  switch (protocol) {
    case AuthProtocol::MD5:
    case AuthProtocol::SHA: return 12;
    case AuthProtocol::SHA224: return 16;
    case AuthProtocol::SHA256: return 24;
    case AuthProtocol::SHA384: return 32;
    case AuthProtocol::SHA512: return 48;
    case AuthProtocol::NoAuth: break;
  }
  return 0;
}

std::size_t PrivKeyLength(PrivProtocol protocol) {
  switch (protocol) {
    case PrivProtocol::DES:
    case PrivProtocol::AES: return 16;
    case PrivProtocol::AES192:
    case PrivProtocol::AES192C: return 24;
    case PrivProtocol::AES256:
    case PrivProtocol::AES256C: return 32;
    case PrivProtocol::NoPriv: break;
  }
  return 0;
}

// Fails for NoAuth and for an empty password, whose length the repetition below takes a remainder
// by.
errors::Result<std::string> PasswordToKey(AuthProtocol protocol, std::string_view password) {
  const EVP_MD* md = HashAlgorithm(protocol);
  if (md == nullptr) return tl::unexpected(errors::New("no authentication protocol"));
  if (password.empty()) return tl::unexpected(errors::New("empty SNMPv3 password"));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, md, nullptr);
  unsigned char chunk[64];
  std::size_t index = 0;
  for (std::size_t done = 0; done < kPasswordExpansion; done += sizeof(chunk)) {
    // index runs on across chunks, so password "abc" yields abcabc... as one unbroken stream.
    for (unsigned char& c : chunk) c = static_cast<unsigned char>(password[index++ % password.size()]);
    EVP_DigestUpdate(ctx, chunk, sizeof(chunk));
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, out, &length);
  EVP_MD_CTX_free(ctx);
  return std::string(reinterpret_cast<char*>(out), length);
}

std::string LocalizeKey(AuthProtocol protocol, std::string_view key, std::string_view engine_id) {
  std::string input;
  input.reserve(key.size() * 2 + engine_id.size());
  // The input is key, engine id, key; the result has the hash's length, e.g. 16 bytes for MD5.
  input.append(key).append(engine_id).append(key);
  return Hash(HashAlgorithm(protocol), input);
}

errors::Result<std::string> LocalizedAuthKey(AuthProtocol auth, std::string_view password,
                                             std::string_view engine_id) {
  return Cache().Get(Cache().localized,
                     CacheKey{static_cast<int>(auth), 0, password, engine_id}, [&]() {
                       auto master = MasterKey(auth, password);
                       if (!master) return master;
                       return errors::Result<std::string>(LocalizeKey(auth, *master, engine_id));
                     });
}

errors::Result<std::string> LocalizedPrivKey(AuthProtocol auth, PrivProtocol priv,
                                             std::string_view password,
                                             std::string_view engine_id) {
  // Both protocols go into the cache key, since one password gives different keys under different
  // hashes or cut lengths.
  std::size_t need = PrivKeyLength(priv);
  if (need == 0) return tl::unexpected(errors::New("no privacy protocol"));
  return Cache().Get(
      Cache().localized, CacheKey{static_cast<int>(auth), static_cast<int>(priv), password, engine_id},
      [&]() -> errors::Result<std::string> {
        auto master = MasterKey(auth, password);
        if (!master) return master;
        std::string key = LocalizeKey(auth, *master, engine_id);
        // Extension happens only when the hash is short. SHA-1's 20 bytes are enough for DES and
        // AES-128 and are cut to 16. AES192 needs 24: Blumenthal appends H(key) to give 40 bytes,
        // cut to 24.
        if (key.size() < need) {
          if (priv == PrivProtocol::AES192C || priv == PrivProtocol::AES256C) {
            auto extended = ExtendReeder(auth, std::move(key), engine_id, need);
            if (!extended) return extended;
            key = std::move(*extended);
          } else {
            key = ExtendBlumenthal(auth, std::move(key), need);
          }
        }
        key.resize(need);
        return key;
      });
}

}  // namespace snmplib

/*
 * Provides the USM cryptography: truncated HMAC digests for authentication, and DES-CBC or AES-CFB
 * encryption of scoped PDUs. Encrypt builds a fresh salt from a process-wide counter, derives the
 * IV from the salt, the key and the engine boots and time, then runs the cipher. Decrypt rebuilds
 * the same IV from the salt carried in the message. Both expect a localised privacy key at least
 * PrivKeyLength bytes long.
 */
#include "lib/snmp/usm_crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <atomic>
#include <memory>

namespace snmplib {

namespace {

// DES lives in OpenSSL's legacy provider; a library context of our own keeps
// the process-wide provider set untouched.
const EVP_CIPHER* DesCbc() {
  // Fetched once, on first use. If either provider fails to load, nullptr is kept and every DES
  // operation then fails in RunCipher.
  static const EVP_CIPHER* cipher = [] {
    OSSL_LIB_CTX* lib = OSSL_LIB_CTX_new();
    if (OSSL_PROVIDER_load(lib, "legacy") == nullptr || OSSL_PROVIDER_load(lib, "default") == nullptr) {
      return static_cast<EVP_CIPHER*>(nullptr);
    }
    return EVP_CIPHER_fetch(lib, "DES-CBC", nullptr);
  }();
  return cipher;
}

// The C variants share their plain counterpart's cipher; they differ only in how the key was
// extended. NoPriv gives nullptr.
const EVP_CIPHER* Cipher(PrivProtocol protocol) {
  switch (protocol) {
    case PrivProtocol::DES: return DesCbc();
    case PrivProtocol::AES: return EVP_aes_128_cfb128();
    case PrivProtocol::AES192:
    case PrivProtocol::AES192C: return EVP_aes_192_cfb128();
    case PrivProtocol::AES256:
    case PrivProtocol::AES256C: return EVP_aes_256_cfb128();
    case PrivProtocol::NoPriv: break;
  }
  return nullptr;
}

std::uint64_t NextSalt() {
  // Seeded with random bytes so salts differ across process runs, then incremented atomically so
  // concurrent callers each get a distinct value until the 64-bit counter wraps. Relaxed order
  // suffices because only distinctness is needed.
  static std::atomic<std::uint64_t> counter = [] {
    std::uint64_t seed = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&seed), sizeof(seed));
    return seed;
  }();
  return counter.fetch_add(1, std::memory_order_relaxed);
}

void PutBigEndian32(unsigned char* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// The IV and salt of one message: for DES the salt is the engine boots and a
// counter, the IV the pre-IV XOR the salt; for AES the IV is boots, time, salt.
void MakeIv(PrivProtocol protocol, std::string_view key, std::int32_t boots, std::int32_t time,
            const unsigned char salt[8], unsigned char iv[16]) {
  if (protocol == PrivProtocol::DES) {
    // DES uses only the first 8 IV bytes: the second half of the 16-byte key is the pre-IV, XORed
    // with the salt.
    for (int i = 0; i < 8; ++i) iv[i] = static_cast<unsigned char>(key[8 + i]) ^ salt[i];
    return;
  }
  // The AES IV is 16 bytes: boots 5 and time 1000 give 00 00 00 05 00 00 03 e8, followed by the 8
  // salt bytes.
  PutBigEndian32(iv, static_cast<std::uint32_t>(boots));
  PutBigEndian32(iv + 4, static_cast<std::uint32_t>(time));
  std::copy(salt, salt + 8, iv + 8);
}

errors::Result<std::string> RunCipher(PrivProtocol protocol, std::string_view key,
                                      const unsigned char* iv, std::string_view input,
                                      bool encrypt) {
  const EVP_CIPHER* cipher = Cipher(protocol);
  if (cipher == nullptr) return tl::unexpected(errors::New("privacy cipher unavailable"));
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                     EVP_CIPHER_CTX_free);
  const auto* raw_key = reinterpret_cast<const unsigned char*>(key.data());
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, raw_key, iv, encrypt ? 1 : 0) != 1) {
    return tl::unexpected(errors::New("privacy cipher setup failed"));
  }
  // Padding is off, so DES input must already fill whole 8-byte blocks. The 16 spare bytes in out
  // cover anything the final call writes.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  std::string out(input.size() + 16, '\0');
  int written = 0;
  int final_written = 0;
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), dst, &written,
                       reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), dst + written, &final_written) != 1) {
    return tl::unexpected(errors::New("privacy cipher failed"));
  }
  out.resize(static_cast<std::size_t>(written + final_written));
  return out;
}

}  // namespace

std::string Digest(AuthProtocol protocol, std::string_view key, std::string_view message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(HashAlgorithm(protocol), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &length);
  // HMAC yields the full hash, and only the first DigestLength bytes are kept, e.g. 24 of
  // SHA-256's 32.
  return std::string(reinterpret_cast<char*>(out), DigestLength(protocol));
}

bool VerifyDigest(AuthProtocol protocol, std::string_view key, std::string_view message,
                  std::string_view digest) {
  // The empty check keeps NoAuth, whose digest length is 0, from matching every message by
  // comparing zero bytes.
  if (digest.size() != DigestLength(protocol) || digest.empty()) return false;
  std::string expected = Digest(protocol, key, message);
  return CRYPTO_memcmp(expected.data(), digest.data(), digest.size()) == 0;
}

errors::Result<Encrypted> Encrypt(PrivProtocol protocol, std::string_view key,
                                  std::int32_t engine_boots, std::int32_t engine_time,
                                  std::string_view plaintext) {
  // For DES the key holds the cipher key in its first 8 bytes and the pre-IV in the next 8, which
  // MakeIv reads.
  if (key.size() < PrivKeyLength(protocol)) return tl::unexpected(errors::New("privacy key too short"));
  unsigned char salt[8];
  std::uint64_t counter = NextSalt();
  // DES salt: boots 5 and a counter whose low word is 0x2a give 00 00 00 05 00 00 00 2a. AES uses
  // all 64 counter bits, big-endian.
  if (protocol == PrivProtocol::DES) {
    PutBigEndian32(salt, static_cast<std::uint32_t>(engine_boots));
    PutBigEndian32(salt + 4, static_cast<std::uint32_t>(counter));
  } else {
    for (int i = 0; i < 8; ++i) salt[i] = static_cast<unsigned char>(counter >> (56 - 8 * i));
  }
  unsigned char iv[16];
  MakeIv(protocol, key, engine_boots, engine_time, salt, iv);
  std::string padded(plaintext);
  // DES-CBC with padding off needs whole blocks, so the plaintext is zero-filled: a 61-byte PDU
  // becomes 64. AES-CFB takes any length.
  if (protocol == PrivProtocol::DES && padded.size() % 8 != 0) {
    padded.resize(padded.size() + 8 - padded.size() % 8, '\0');
  }
  auto ciphertext = RunCipher(protocol, key, iv, padded, true);
  if (!ciphertext) return tl::unexpected(ciphertext.error());
  return Encrypted{std::move(*ciphertext), std::string(reinterpret_cast<char*>(salt), 8)};
}

errors::Result<std::string> Decrypt(PrivProtocol protocol, std::string_view key,
                                    std::int32_t engine_boots, std::int32_t engine_time,
                                    std::string_view privacy_parameters,
                                    std::string_view ciphertext) {
  if (key.size() < PrivKeyLength(protocol)) return tl::unexpected(errors::New("privacy key too short"));
  // The salt must be the 8 bytes Encrypt produces. DES ciphertext must be non-empty whole blocks
  // because padding is off.
  if (privacy_parameters.size() != 8) return tl::unexpected(errors::New("bad privacy parameters"));
  if (protocol == PrivProtocol::DES && (ciphertext.empty() || ciphertext.size() % 8 != 0)) {
    return tl::unexpected(errors::New("bad DES ciphertext length"));
  }
  unsigned char iv[16];
  MakeIv(protocol, key, engine_boots, engine_time,
         reinterpret_cast<const unsigned char*>(privacy_parameters.data()), iv);
  return RunCipher(protocol, key, iv, ciphertext, false);
}

}  // namespace snmplib

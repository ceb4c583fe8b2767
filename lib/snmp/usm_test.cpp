/*
 * Tests the user-based security model's key and crypto helpers. Password-to-key and localisation
 * are checked against fixed expected hex, and the SHA-2 keys against keys that a Python subprocess
 * computes with hashlib. Short privacy keys are checked to extend in two ways, digests to match
 * their protocol's length and to verify, and every cipher to round-trip. All tests use kEngine as
 * the engine id and "maplesyrup" as the password, and KeyHex turns keys into hex strings so they
 * compare against literals.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "lib/snmp/usm_crypto.h"
#include "lib/snmp/usm_keys.h"

namespace snmplib {
namespace {

// Writes each byte as two lowercase hex digits.
std::string KeyHex(std::string_view bytes) {
  std::string out;
  // The cast to uint8_t keeps bytes above 0x7f from sign-extending, so a char of -1 prints as "ff"
  // rather than a long negative value.
  for (char c : bytes) out += fmt::format("{:02x}", static_cast<std::uint8_t>(c));
  return out;
}

// The length 12 is passed explicitly because the literal begins with NUL bytes; from a plain C
// string the constructor would stop at the first NUL and give an empty engine id.
const std::string kEngine("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02", 12);

TEST(UsmKeys, LocalisesThePublishedVectors) {
  auto md5 = PasswordToKey(AuthProtocol::MD5, "maplesyrup");
  ASSERT_TRUE(md5);
  EXPECT_EQ(KeyHex(*md5), "9faf3283884e92834ebc9847d8edd963");
  EXPECT_EQ(KeyHex(LocalizeKey(AuthProtocol::MD5, *md5, kEngine)),
            "526f5eed9fcce26f8964c2930787d82b");
  auto sha = PasswordToKey(AuthProtocol::SHA, "maplesyrup");
  ASSERT_TRUE(sha);
  EXPECT_EQ(KeyHex(*sha), "9fb5cc0381497b3793528939ff788d5d79145211");
  EXPECT_EQ(KeyHex(*LocalizedAuthKey(AuthProtocol::SHA, "maplesyrup", kEngine)),
            "6695febc9288e36282235fc7151f128497b38f3f");
  // An empty password yields no key rather than a hash of nothing.
  EXPECT_FALSE(PasswordToKey(AuthProtocol::MD5, ""));
}

// SHA-2 keys have no published vectors: an independent implementation of the
// same password-to-key and localisation computes the expected ones.
std::map<std::string, std::pair<std::string, std::string>> PythonSha2Keys() {
  // The script stretches the password to exactly 1048576 bytes (104858 copies of the ten-byte
  // password make 1048580, cut to size), hashes that into ku, then localises by hashing ku, the
  // engine id and ku again. The engine it builds has the same bytes as kEngine. Each line printed
  // holds a name, ku and the localised key.
  const char* command =
      "/usr/bin/python3 -c '\n"
      "import hashlib\n"
      "password, engine = b\"maplesyrup\", bytes(11) + b\"\\x02\"\n"
      "for name in (\"sha224\", \"sha256\", \"sha384\", \"sha512\"):\n"
      "    ku = hashlib.new(name, (password * 104858)[:1048576]).digest()\n"
      "    kul = hashlib.new(name, ku + engine + ku).digest()\n"
      "    print(name, ku.hex(), kul.hex())\n"
      "'";
  std::map<std::string, std::pair<std::string, std::string>> keys;
  FILE* pipe = popen(command, "r");
  // When the process cannot start, the empty map makes the size assertion in the test fail.
  if (!pipe) return keys;
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof(buffer), pipe)) output += buffer;
  pclose(pipe);
  std::istringstream lines(output);
  std::string name, ku, kul;
  while (lines >> name >> ku >> kul) keys[name] = {ku, kul};
  return keys;
}

TEST(UsmKeys, LocalisesSha2KeysAsAnIndependentImplementation) {
  auto expected = PythonSha2Keys();
  // One entry is needed for each of the four SHA-2 names, so a missing or failing interpreter
  // fails the test instead of silently passing.
  ASSERT_EQ(expected.size(), 4u) << "/usr/bin/python3 gave no keys";
  for (auto [protocol, name] : {std::pair{AuthProtocol::SHA224, "sha224"},
                                {AuthProtocol::SHA256, "sha256"},
                                {AuthProtocol::SHA384, "sha384"},
                                {AuthProtocol::SHA512, "sha512"}}) {
    auto ku = PasswordToKey(protocol, "maplesyrup");
    ASSERT_TRUE(ku) << name;
    EXPECT_EQ(KeyHex(*ku), expected[name].first) << name;
    EXPECT_EQ(KeyHex(*LocalizedAuthKey(protocol, "maplesyrup", kEngine)), expected[name].second)
        << name;
  }
}

// An MD5 localised key has 16 bytes, but AES256 needs 32. Both extensions keep the localised auth
// key as the first half and differ only in the second half.
TEST(UsmKeys, ExtendsShortPrivacyKeysBothWays) {
  std::string kul = *LocalizedAuthKey(AuthProtocol::MD5, "maplesyrup", kEngine);
  auto blumenthal = LocalizedPrivKey(AuthProtocol::MD5, PrivProtocol::AES256, "maplesyrup", kEngine);
  auto reeder = LocalizedPrivKey(AuthProtocol::MD5, PrivProtocol::AES256C, "maplesyrup", kEngine);
  ASSERT_TRUE(blumenthal && reeder);
  ASSERT_EQ(blumenthal->size(), 32u);
  ASSERT_EQ(reeder->size(), 32u);
  EXPECT_EQ(blumenthal->substr(0, 16), kul);
  EXPECT_EQ(reeder->substr(0, 16), kul);
  EXPECT_NE(blumenthal->substr(16), reeder->substr(16));
  // The AES256C tail is the key derived again from the first localised key as if it were a
  // password, then localised once more.
  EXPECT_EQ(reeder->substr(16),
            LocalizeKey(AuthProtocol::MD5, *PasswordToKey(AuthProtocol::MD5, kul), kEngine));
  auto aes192 = LocalizedPrivKey(AuthProtocol::SHA, PrivProtocol::AES192, "maplesyrup", kEngine);
  EXPECT_EQ(aes192->substr(0, 20), *LocalizedAuthKey(AuthProtocol::SHA, "maplesyrup", kEngine));
  EXPECT_EQ(LocalizedPrivKey(AuthProtocol::SHA512, PrivProtocol::AES, "maplesyrup", kEngine)->size(), 16u);
}

// Digests are truncated per protocol, for example 12 bytes for both MD5 and SHA and 48 for SHA512.
TEST(UsmCrypto, DigestLengthsFollowTheProtocol) {
  for (auto [protocol, length] :
       {std::pair{AuthProtocol::MD5, 12u}, {AuthProtocol::SHA, 12u}, {AuthProtocol::SHA224, 16u},
        {AuthProtocol::SHA256, 24u}, {AuthProtocol::SHA384, 32u}, {AuthProtocol::SHA512, 48u}}) {
    std::string key = *LocalizedAuthKey(protocol, "maplesyrup", kEngine);
    std::string digest = Digest(protocol, key, "message");
    EXPECT_EQ(digest.size(), length);
    EXPECT_TRUE(VerifyDigest(protocol, key, "message", digest));
    EXPECT_FALSE(VerifyDigest(protocol, key, "messagE", digest));
    // A digest one byte short is refused even though its other bytes match.
    EXPECT_FALSE(VerifyDigest(protocol, key, "message", digest.substr(1)));
  }
}

TEST(UsmCrypto, EveryCipherRoundTrips) {
  // The plaintext has an odd length, so block ciphers must pad it; the checks below therefore
  // compare only the first plaintext.size() bytes.
  const std::string plaintext = "\x30\x0b scoped pdu of odd length";
  for (PrivProtocol p : {PrivProtocol::DES, PrivProtocol::AES, PrivProtocol::AES192,
                         PrivProtocol::AES256, PrivProtocol::AES192C, PrivProtocol::AES256C}) {
    std::string key = *LocalizedPrivKey(AuthProtocol::SHA, p, "maplesyrup", kEngine);
    // Boots 5 and time 600 are passed identically to Encrypt and Decrypt, since both sides must
    // use the same values.
    auto sealed = Encrypt(p, key, 5, 600, plaintext);
    ASSERT_TRUE(sealed) << sealed.error().Message();
    EXPECT_EQ(sealed->PrivacyParameters.size(), 8u);
    EXPECT_NE(sealed->Ciphertext.substr(0, plaintext.size()), plaintext);
    auto opened = Decrypt(p, key, 5, 600, sealed->PrivacyParameters, sealed->Ciphertext);
    ASSERT_TRUE(opened) << opened.error().Message();
    EXPECT_EQ(opened->substr(0, plaintext.size()), plaintext);
    auto again = Encrypt(p, key, 5, 600, plaintext);
    // Each call draws fresh privacy parameters, so two encryptions of the same text never share
    // them.
    EXPECT_NE(again->PrivacyParameters, sealed->PrivacyParameters);
  }
  std::string des = *LocalizedPrivKey(AuthProtocol::MD5, PrivProtocol::DES, "maplesyrup", kEngine);
  // A 7-byte DES ciphertext is refused because it is not a whole number of 8-byte blocks.
  EXPECT_FALSE(Decrypt(PrivProtocol::DES, des, 0, 0, std::string(8, '\0'), "1234567"));
  // Privacy parameters of 5 bytes are refused, since every sealed message above carries 8.
  EXPECT_FALSE(Decrypt(PrivProtocol::AES, des, 0, 0, "short", "12345678"));
}

}  // namespace
}  // namespace snmplib

// hash.star: message digests as lower-case hexadecimal text.
#include <openssl/evp.h>

#include "lib/starlark/modules/module_list.h"
#include "lib/starlark/modules/support.h"
#include "lib/starlark/starlark.h"
#include "lib/starlark/unpack.h"

namespace starlark::modules {

namespace {

// Provides hash.md5, hash.sha1 and hash.sha256 through one template, Digest, which is instantiated
// with each OpenSSL digest getter. It hashes the bytes of the data argument with a single
// EVP_Digest call and writes each digest byte as two lower-case hex digits, so a SHA-256 result is
// 64 characters long. If EVP_Digest reports failure, the script call fails.
template <const EVP_MD* (*Algorithm)()>
Value Digest(Thread&, const Value&, const Args& a) {
  Value data;
  Unpack(a, {{"data", &data}});
  const std::string& s = TextArg(data, "data");
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(s.data(), s.size(), md, &len, Algorithm(), nullptr) != 1) Fail("digest failed");
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned int k = 0; k < len; ++k) {
    out += kHex[md[k] >> 4];
    out += kHex[md[k] & 15];
  }
  return MakeString(std::move(out));
}

}  // namespace

Value HashModule() {
  StringDict m;
  m.Set("md5", MakeBuiltin("hash.md5", Digest<EVP_md5>));
  m.Set("sha1", MakeBuiltin("hash.sha1", Digest<EVP_sha1>));
  m.Set("sha256", MakeBuiltin("hash.sha256", Digest<EVP_sha256>));
  return NewModule("hash", m);
}

}  // namespace starlark::modules

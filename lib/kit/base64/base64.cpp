#include "lib/kit/base64/base64.h"

#include <openssl/evp.h>

namespace zendor::kit::base64 {

std::string Encode(std::string_view bytes) {
  // EVP_EncodeBlock ends its output with a NUL, hence the extra byte.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace zendor::kit::base64

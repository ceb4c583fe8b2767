/*
 * Builds one PEM trust bundle from two sources: the system's default certificate file, then the
 * certificates in ca.crt under the shared-config directory. ReadFile reads each file whole.
 * CertificatesOf re-encodes only the blocks that parse as X.509 certificates. If either file is
 * missing, the result is nullopt rather than a partial bundle.
 */
#include "capability/certificate_pool.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "capability/exit_code.h"
#include "lib/kit/env/env.h"
#include "logger/process.h"

namespace zendor::capability {
namespace {

// Returns nullopt when the file cannot be opened or a read fails partway. An empty file gives an
// empty string, not nullopt.
std::optional<std::string> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// The certificates of a PEM text, each written out again, so that other
// blocks and broken certificates are left behind.
std::string CertificatesOf(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> in(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
  while (true) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    // The loop ends at the end of the text or at the first block PEM_read_bio cannot read.
    // Anything after a malformed block is therefore dropped too.
    if (PEM_read_bio(in.get(), &name, &header, &data, &length) != 1) break;
    const unsigned char* cursor = data;
    if (std::string_view(name) == PEM_STRING_X509) {
      if (X509* cert = d2i_X509(nullptr, &cursor, length)) {
        PEM_write_bio_X509(out.get(), cert);
        X509_free(cert);
      }
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  // An empty output BIO gives an empty string, so a ca.crt with no usable certificates still
  // yields a bundle of only the system roots.
  char* bytes = nullptr;
  const long size = BIO_get_mem_data(out.get(), &bytes);
  return std::string(bytes, static_cast<std::size_t>(size));
}

}  // namespace

std::optional<CertificatePool> SetupCertificatePoolFromSharedConfig() {
  const std::string dir = kit::env::Get("TARVIX_AGENT_SHARED_CONFIG_PATH").value_or("");
  if (dir.empty()) return std::nullopt;
  const std::filesystem::path path = std::filesystem::path(dir) / "ca.crt";
  auto shared = ReadFile(path);
  if (!shared) {
    // errno is captured at once, before the logging call can change it.
    const int code = errno;
    logger::Secondary().Error("read file err",
                              kit::errors::Typed(OSError{"open", path.string(), code}));
    return std::nullopt;
  }
  auto system_roots = ReadFile(X509_get_default_cert_file());
  if (!system_roots) return std::nullopt;
  return CertificatePool{*system_roots + "\n" + CertificatesOf(*shared)};
}

}  // namespace zendor::capability

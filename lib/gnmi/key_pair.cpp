#include "lib/gnmi/key_pair.h"

#include <memory>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace gnmilib {

namespace {

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using PrivateKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Bio MemoryBio(const std::string& text) {
  return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
}

// The label of each PEM block of text ("CERTIFICATE", "PRIVATE KEY"), in order.
std::vector<std::string> PemLabels(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  std::vector<std::string> labels;
  for (auto at = text.find(kBegin); at != std::string_view::npos; at = text.find(kBegin, at + 1)) {
    const auto start = at + kBegin.size();
    const auto end = text.find("-----", start);
    if (end == std::string_view::npos) break;
    labels.emplace_back(text.substr(start, end - start));
  }
  return labels;
}

bool HasKey(const std::vector<std::string>& labels) {
  for (const auto& label : labels) {
    if (std::string_view(label).ends_with("PRIVATE KEY")) return true;
  }
  return false;
}

bool HasCertificate(const std::vector<std::string>& labels) {
  for (const auto& label : labels) {
    if (label == "CERTIFICATE") return true;
  }
  return false;
}

// OpenSSL's reason for the last failure, clearing its queue.
std::string OpenSSLReason() {
  const unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  return reason != nullptr ? reason : "unknown reason";
}

// tool: the openssl command that converts the file's kind from DER.
std::string NotPem(std::string_view tool) {
  return fmt::format(
      "it is not PEM (no -----BEGIN line; a DER file converts with openssl {} -inform der)", tool);
}

constexpr std::string_view kSwapped = "are certificate and privateKey swapped?";

// Why text holds no certificate, or empty when x509 was read from it.
std::string CertificateFault(const std::string& text, const Certificate& x509) {
  if (x509) return {};
  const std::string reason = OpenSSLReason();
  const auto labels = PemLabels(text);
  if (labels.empty()) return NotPem("x509");
  if (HasCertificate(labels)) return "its certificate does not parse: " + reason;
  if (HasKey(labels)) return fmt::format("it holds a private key, not a certificate: {}", kSwapped);
  return fmt::format("it holds no certificate, only {}", fmt::join(labels, ", "));
}

// Why text holds no private key the collector can read, or empty when pkey
// was read from it.
std::string KeyFault(const std::string& text, const PrivateKey& pkey) {
  if (pkey) return {};
  const std::string reason = OpenSSLReason();
  const auto labels = PemLabels(text);
  if (labels.empty()) return NotPem("pkey");
  const bool encrypted = text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos ||
                         text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos;
  // No pass phrase can be given: the key must be stored without one.
  if (encrypted) {
    return "it is encrypted with a pass phrase, which the collector cannot give: store it "
           "without one (openssl pkey -in KEY -out KEY.plain)";
  }
  if (HasKey(labels)) return "its private key does not parse: " + reason;
  if (HasCertificate(labels)) {
    return fmt::format("it holds a certificate, not a private key: {}", kSwapped);
  }
  return fmt::format("it holds no private key, only {}", fmt::join(labels, ", "));
}

}  // namespace

// Files that do not parse, or do not go together, fail every handshake with
// nothing but a gRPC line that names neither; a CA's certificate given in
// place of the client's own is a usual cause.
errors::Error CheckKeyPair(const TargetConfig& config, const std::string& cert,
                           const std::string& key) {
  Bio cert_in = MemoryBio(cert);
  Bio key_in = MemoryBio(key);
  if (!cert_in || !key_in) return {};
  Certificate x509(PEM_read_bio_X509(cert_in.get(), nullptr, nullptr, nullptr), X509_free);
  if (auto fault = CertificateFault(cert, x509); !fault.empty()) {
    return errors::Errorf("client certificate {}: {}", config.TLSCert, fault);
  }
  auto no_phrase = [](char*, int, int, void*) { return 0; };
  PrivateKey pkey(PEM_read_bio_PrivateKey(key_in.get(), nullptr, no_phrase, nullptr),
                  EVP_PKEY_free);
  if (auto fault = KeyFault(key, pkey); !fault.empty()) {
    return errors::Errorf("private key {}: {}", config.TLSKey, fault);
  }
  const bool matches = X509_check_private_key(x509.get(), pkey.get()) == 1;
  ERR_clear_error();
  if (matches) return {};
  const bool ca = X509_check_ca(x509.get()) != 0;
  return errors::Errorf("client certificate {} does not go with private key {}{}", config.TLSCert,
                        config.TLSKey,
                        ca ? ": it is a CA certificate; give the client's own, which the CA signed"
                           : "");
}

}  // namespace gnmilib

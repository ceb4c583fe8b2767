#pragma once

#include <optional>
#include <string>

// The trust roots for TLS to the backend: the system roots plus the host
// agent's shared CA.
namespace zendor::capability {

// Trusted certificates as one PEM bundle, the form libcurl (CAINFO_BLOB) and
// gRPC (pem_root_certs) take.
struct CertificatePool {
  std::string Pem;
};

// Reads "ca.crt" in TARVIX_AGENT_SHARED_CONFIG_PATH at every call. nullopt,
// meaning "use the system roots", when the variable is unset or empty, the
// file cannot be read (logged as "read file err") or the system roots cannot
// be read. Blocks of the file that are not parsable certificates are skipped.
std::optional<CertificatePool> SetupCertificatePoolFromSharedConfig();

}  // namespace zendor::capability

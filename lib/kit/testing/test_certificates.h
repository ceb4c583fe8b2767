#pragma once

#include <filesystem>
#include <string>

namespace zendor::kit::testing {

// Writes a test CA (ca.crt, ca.key) and a server certificate it signed
// (server.crt, server.key) into dir, which must exist, using the openssl
// command. server_san is the subjectAltName value, e.g. "IP:127.0.0.1" or
// "DNS:backend.test". Returns false when openssl fails.
bool WriteTestCertificates(const std::filesystem::path& dir, const std::string& common_name,
                           const std::string& server_san);

// Adds a client certificate (client.crt, client.key) signed by the CA that
// WriteTestCertificates wrote into dir.
bool WriteTestClientCertificate(const std::filesystem::path& dir, const std::string& common_name);

}  // namespace zendor::kit::testing

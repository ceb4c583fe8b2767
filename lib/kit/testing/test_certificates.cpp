/*
 * Produces short-lived TLS material for tests by running the openssl command through the shell in
 * a given directory: a self-signed CA, then server and client certificates it signs, each valid
 * for one day. The client step reads ca.crt and ca.key, so it has to follow WriteTestCertificates
 * on the same directory.
 */
#include "lib/kit/testing/test_certificates.h"

#include <cstdlib>
#include <fstream>

namespace zendor::kit::testing {
namespace {

bool RunIn(const std::filesystem::path& dir, const std::string& commands) {
  // All output is discarded, so the only sign of success is the shell's exit status, which is zero
  // only when every command joined by && has succeeded.
  const std::string script = "(cd '" + dir.string() + "' && " + commands + ") >/dev/null 2>&1";
  return std::system(script.c_str()) == 0;
}

}  // namespace

bool WriteTestCertificates(const std::filesystem::path& dir, const std::string& common_name,
                           const std::string& server_san) {
  std::ofstream(dir / "san.ext") << "subjectAltName=" << server_san << "\n";
  return RunIn(dir,
               "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 1 "
               "-subj /CN=test-ca && openssl req -newkey rsa:2048 -nodes -keyout server.key "
               "-out server.csr -subj '/CN=" + common_name + "' && openssl x509 -req -in "
               "server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 1 "
               "-extfile san.ext");
}

bool WriteTestClientCertificate(const std::filesystem::path& dir, const std::string& common_name) {
  return RunIn(dir,
               "openssl req -newkey rsa:2048 -nodes -keyout client.key -out client.csr "
               "-subj '/CN=" + common_name + "' && openssl x509 -req -in client.csr -CA ca.crt "
               "-CAkey ca.key -CAcreateserial -out client.crt -days 1");
}

}  // namespace zendor::kit::testing

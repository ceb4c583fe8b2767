#include "sentry/client/dsn.h"

#include <charconv>

namespace zendor::sentry::client {
namespace {

namespace errors = kit::errors;

errors::Error Invalid(std::string_view why) { return errors::Errorf("invalid DSN: {}", why); }

bool ValidPort(std::string_view port) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  return ec == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

}  // namespace

errors::Result<Dsn> Dsn::Parse(std::string_view text) {
  Dsn dsn;
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return tl::unexpected(Invalid("missing scheme"));
  dsn.scheme_ = text.substr(0, scheme_end);
  if (dsn.scheme_ != "http" && dsn.scheme_ != "https") {
    return tl::unexpected(Invalid("scheme must be http or https"));
  }
  std::string_view rest = text.substr(scheme_end + 3);

  const std::size_t path_start = rest.find('/');
  std::string_view authority = rest.substr(0, path_start);
  std::string_view path = path_start == std::string_view::npos ? "" : rest.substr(path_start);

  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return tl::unexpected(Invalid("missing public key"));
  std::string_view user_info = authority.substr(0, at);
  std::string_view host_port = authority.substr(at + 1);
  const std::size_t colon = user_info.find(':');
  dsn.public_key_ = kit::secret::Secret(std::string(user_info.substr(0, colon)));
  if (colon != std::string_view::npos) {
    dsn.secret_key_ = kit::secret::Secret(std::string(user_info.substr(colon + 1)));
  }
  if (dsn.public_key_.Value().empty()) return tl::unexpected(Invalid("missing public key"));

  // A bracketed IPv6 address holds colons of its own.
  const std::size_t host_end = host_port.starts_with('[') ? host_port.find(']') + 1 : 0;
  const std::size_t port_colon = host_port.find(':', host_end);
  if (host_port.substr(0, port_colon).empty()) return tl::unexpected(Invalid("missing host"));
  if (port_colon != std::string_view::npos && !ValidPort(host_port.substr(port_colon + 1))) {
    return tl::unexpected(Invalid("bad port"));
  }
  dsn.host_ = host_port;

  if (path.ends_with('/')) path.remove_suffix(1);
  const std::size_t last_slash = path.rfind('/');
  if (last_slash == std::string_view::npos || last_slash + 1 == path.size()) {
    return tl::unexpected(Invalid("missing project id"));
  }
  dsn.project_id_ = path.substr(last_slash + 1);
  dsn.path_ = path.substr(0, last_slash + 1);
  return dsn;
}

std::string Dsn::EnvelopeURL() const {
  return scheme_ + "://" + host_ + path_ + "api/" + project_id_ + "/envelope/";
}

kit::secret::Secret Dsn::AuthHeader() const {
  std::string header = "Sentry sentry_version=7, sentry_client=zendor-sentry/1.0, sentry_key=" +
                       public_key_.Value();
  if (!secret_key_.Value().empty()) header += ", sentry_secret=" + secret_key_.Value();
  return kit::secret::Secret(std::move(header));
}

}  // namespace zendor::sentry::client

#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace snmplib::testing {

// One SNMPv3 user of the test agent, in net-snmp's protocol words.
struct PeerUser {
  std::string name;
  std::string auth;  // "" for none, else "MD5", "SHA", "SHA-224", ...
  std::string priv;  // "" for none, else "DES", "AES", "AES192", "AES256C", ...
};

inline const std::string kPeerAuthPass = "auth-pass-1";
inline const std::string kPeerPrivPass = "priv-pass-1";

// A loopback port that was free a moment ago for UDP and TCP, IPv4 and IPv6,
// below the kernel's ephemeral range, so that no connection or unbound send
// takes it as its own before an agent binds it.
std::uint16_t FreeAgentPort();

// Debian's snmpd on loopback (IPv4 and IPv6, UDP and TCP, one port), with
// community "public", community "system" (IPv4 only) whose view is only the
// system group, sysContact "ops", sysLocation "lab" and the given users, all
// in a temporary directory. Stopped and removed on destruction.
class SnmpdPeer {
 public:
  // On port, or on a free one when it is 0; with the engine id net-snmp makes
  // of engine_id's text, or one of its own when it is empty.
  explicit SnmpdPeer(const std::vector<PeerUser>& users = {}, std::uint16_t port = 0,
                     const std::string& engine_id = "");
  ~SnmpdPeer();

  // Stops the agent and starts it again on the same port and persistent
  // directory (engine boots and stored users carry over) with these settings,
  // as a device replaced in place; whether it runs again.
  bool Restart(const std::vector<PeerUser>& users, const std::string& engine_id);

  std::uint16_t Port() const { return port_; }
  bool Running() const { return pid_ > 0; }
  // The agent's process, for tests that stop and continue it.
  pid_t Pid() const { return pid_; }
  // Runs one net-snmp command-line tool (arguments already quoted) with the
  // peer's persistent directory; its standard output, one entry per line.
  std::vector<std::string> Tool(const std::string& command) const;

 private:
  void Start(const std::vector<PeerUser>& users, std::uint16_t port, const std::string& engine_id);
  void Stop();

  std::string dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace snmplib::testing

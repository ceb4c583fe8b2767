/*
 * Runs snmpd as a child process for tests and runs net-snmp command-line tools beside it.
 * FreeAgentPort tries random ports below the ephemeral range until UDP and TCP binds succeed on
 * both IPv4 and IPv6 loopback. Start writes snmpd.conf into the peer's temporary directory, spawns
 * snmpd there and counts it as up once a TCP connect to the port succeeds. Stop terminates and
 * reaps the process, and Restart runs Stop then Start on the same directory and port.
 */
#include "lib/snmp/testing/snmpd_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

// Copied after the peer's own variables into the environment of each spawned snmpd.
extern char** environ;

namespace snmplib::testing {

namespace {

// Whether a socket of type binds to port on loopback, IPv4 or IPv6. No
// SO_REUSEADDR: a port that a closed connection still holds counts as taken.
bool Binds(int family, int type, std::uint16_t port) {
  const int fd = socket(family, type, 0);
  if (fd < 0) return false;
  bool bound = false;
  if (family == AF_INET) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  } else {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    addr.sin6_port = htons(port);
    bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  }
  close(fd);
  return bound;
}

// The lowest port the kernel hands out to sockets that bind none.
std::uint16_t EphemeralLow() {
  // Kept as 32768 when the file cannot be opened; otherwise the first number of the range is read.
  unsigned low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  return static_cast<std::uint16_t>(low);
}

}  // namespace

std::uint16_t FreeAgentPort() {
  constexpr std::uint16_t kLowest = 10000;
  const std::uint16_t below = EphemeralLow();
  std::mt19937 random(std::random_device{}());
  // Ports are drawn from 10000 to below-1; for example, 10000 to 32767 for a range starting at
  // 32768. The loop is skipped when that range starts at or below 10000.
  for (int attempt = 0; below > kLowest && attempt < 1000; ++attempt) {
    const auto port = static_cast<std::uint16_t>(
        std::uniform_int_distribution<int>(kLowest, below - 1)(random));
    if (Binds(AF_INET, SOCK_DGRAM, port) && Binds(AF_INET, SOCK_STREAM, port) &&
        Binds(AF_INET6, SOCK_DGRAM, port) && Binds(AF_INET6, SOCK_STREAM, port)) {
      return port;
    }
  }
  // No room below the ephemeral range: any port the kernel finds free.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(addr);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  close(fd);
  return ntohs(addr.sin_port);
}

namespace {

// A TCP connect to the loopback port succeeds once snmpd listens on its tcp address, which Start
// uses as the readiness test.
bool PortListens(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  close(fd);
  return ok;
}

}  // namespace

SnmpdPeer::SnmpdPeer(const std::vector<PeerUser>& users, std::uint16_t port,
                     const std::string& engine_id) {
  char pattern[] = "/tmp/snmpd-peer-XXXXXX";
  dir_ = mkdtemp(pattern);
  Start(users, port, engine_id);
}

SnmpdPeer::~SnmpdPeer() {
  // Stopped before the directory is removed, so snmpd has exited before its files are deleted.
  Stop();
  std::filesystem::remove_all(dir_);
}

bool SnmpdPeer::Restart(const std::vector<PeerUser>& users, const std::string& engine_id) {
  Stop();
  // Passes the current port_, so the agent comes back on the same port and reuses the persistent
  // state under dir_.
  Start(users, port_, engine_id);
  return Running();
}

void SnmpdPeer::Stop() {
  if (pid_ <= 0) return;
  // SIGTERM: snmpd writes its persistent state on the way out.
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void SnmpdPeer::Start(const std::vector<PeerUser>& users, std::uint16_t port,
                      const std::string& engine_id) {
  std::string users_conf;
  for (const PeerUser& u : users) {
    users_conf += "createUser " + u.name;
    if (!u.auth.empty()) users_conf += " " + u.auth + " \"" + kPeerAuthPass + "\"";
    if (!u.priv.empty()) users_conf += " " + u.priv + " \"" + kPeerPrivPass + "\"";
    // The access level follows the user's protocols: noauth without auth, auth with auth only,
    // priv with both. For example, {u, SHA, AES} gives createUser u SHA "auth-pass-1" AES
    // "priv-pass-1" and rouser u priv.
    users_conf += "\nrouser " + u.name + (u.auth.empty() ? " noauth" : u.priv.empty() ? " auth" : " priv") + "\n";
  }
  std::string engine_conf = engine_id.empty() ? "" : "engineID " + engine_id + "\n";
  // Up to five spawns: a fixed port is reused on each try, while port 0 draws a new free port
  // every time.
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    port_ = port != 0 ? port : FreeAgentPort();
    std::string p = std::to_string(port_);
    std::ofstream(dir_ + "/snmpd.conf")
        << "agentAddress udp:127.0.0.1:" << p << ",tcp:127.0.0.1:" << p << ",udp6:[::1]:" << p
        << ",tcp6:[::1]:" << p << "\n"
        << engine_conf
        << "rocommunity public 127.0.0.1\nrocommunity6 public ::1\n"
        << "rocommunity system 127.0.0.1 .1.3.6.1.2.1.1\n"
        << "sysContact ops\nsysLocation lab\n"
        << users_conf;
    std::string conf = dir_ + "/snmpd.conf";
    std::string pidfile = dir_ + "/snmpd.pid";
    std::string log = dir_ + "/snmpd.log";
    // -f keeps snmpd in the foreground so pid is the process to wait on and signal.
    std::vector<std::string> args = {"/usr/sbin/snmpd", "-f", "-Lf", log, "-C", "-c", conf, "-p", pidfile};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Prepended to the inherited environment, putting the agent's persistent state under the peer
    // directory and leaving MIBS empty.
    std::vector<std::string> env = {"SNMP_PERSISTENT_DIR=" + dir_ + "/persist", "MIBS="};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) continue;
    // Waits up to 200 times 10 ms, about two seconds, and leaves early if snmpd has already
    // exited.
    for (int i = 0; i < 200 && !PortListens(port_); ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (PortListens(port_)) {
      pid_ = pid;
    } else {
      // A child that never listened is killed and reaped before the next attempt.
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
}

std::vector<std::string> SnmpdPeer::Tool(const std::string& command) const {
  // Runs through the shell with a tools directory apart from the agent's persistent directory;
  // stderr is discarded.
  std::string full = "SNMP_PERSISTENT_DIR=" + dir_ + "/tools MIBS= " + command + " 2>/dev/null";
  std::vector<std::string> lines;
  FILE* pipe = popen(full.c_str(), "r");
  if (pipe == nullptr) return lines;
  char buffer[4096];
  std::string current;
  // fgets returns at most 4095 bytes, so pieces are joined until a newline ends the line; a last
  // line without a newline is kept too.
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr) {
    current += buffer;
    if (!current.empty() && current.back() == '\n') {
      current.pop_back();
      lines.push_back(current);
      current.clear();
    }
  }
  if (!current.empty()) lines.push_back(current);
  pclose(pipe);
  return lines;
}

}  // namespace snmplib::testing

#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/snmp/testing/snmpd_peer.h"

namespace zendor::snmp::snmprec::testing {

using snmplib::testing::FreeAgentPort;
// Debian's snmpd on loopback with community "public", sysContact "ops" and
// sysLocation "lab". Stopped on destruction.
using snmplib::testing::SnmpdPeer;

// Runs a command line through the shell; its exit status.
int RunCommand(const std::string& command);

// A temporary directory, readable by every user (the simulator drops its
// privileges), removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  // Writes a world-readable file under the directory; its path.
  std::string Write(const std::string& name, const std::string& contents) const;

 private:
  std::string path_;
};

// snmpsimd serving the snmprec files of data_dir (community = file's base
// name) on a loopback address, on port or else a free one. The simulator runs
// as nobody: it reads a copy of data_dir made for it, wherever data_dir lies.
// Stopped on destruction.
class SnmpsimPeer {
 public:
  explicit SnmpsimPeer(const std::string& data_dir, const std::string& address = "127.0.0.1",
                       std::uint16_t port = 0);
  ~SnmpsimPeer();
  std::uint16_t Port() const { return port_; }
  // Whether the simulator answers a GET of sysObjectID for community now
  // (it takes a moment to start, longer on a loaded machine).
  bool Answers(const std::string& community = "public") const;

 private:
  std::string address_;
  TempDir data_;
  TempDir cache_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace zendor::snmp::snmprec::testing

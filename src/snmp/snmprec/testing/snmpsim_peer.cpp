/*
 * Test helpers that run outside tools. RunCommand passes a line to the shell, and TempDir makes
 * scratch directories open to all users. SnmpsimPeer copies snmprec data into one, starts snmpsimd
 * on it as an unprivileged user, and stops it on destruction. Answers probes the simulator with
 * snmpget, so callers can poll until it serves.
 */
#include "snmp/snmprec/testing/snmpsim_peer.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace zendor::snmp::snmprec::testing {

namespace fs = std::filesystem;

namespace {

// args is taken by value so its strings are writable and outlive the spawn. The extra entries come
// before the inherited environment. posix_spawn does no PATH search, so args[0] must be a path; a
// failed spawn returns -1.
pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& extra_env) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = extra_env;
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

void Stop(pid_t pid) {
  // A failed spawn's -1 skips the kill. Otherwise SIGTERM is sent, and waitpid reaps the child so
  // it leaves no zombie.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace

int RunCommand(const std::string& command) { return std::system(command.c_str()); }

TempDir::TempDir() {
  char pattern[] = "/tmp/snmprec-test-XXXXXX";
  path_ = mkdtemp(pattern);
  // Opened to every user so the simulator, after dropping to nobody, can read and write here.
  chmod(path_.c_str(), 0777);
}

TempDir::~TempDir() { fs::remove_all(path_); }

std::string TempDir::Write(const std::string& name, const std::string& contents) const {
  fs::path file = fs::path(path_) / name;
  fs::create_directories(file.parent_path());
  chmod(file.parent_path().c_str(), 0755);
  // The temporary stream closes at the end of this statement, so the file is complete before
  // chmod.
  std::ofstream(file) << contents;
  chmod(file.c_str(), 0644);
  return file.string();
}

SnmpsimPeer::SnmpsimPeer(const std::string& data_dir, const std::string& address,
                         std::uint16_t port)
    : address_(address), port_(port != 0 ? port : FreeAgentPort()) {
  // The copy lands under a directory every user can enter. The recursive chmod then lets every
  // user read each file and list each directory.
  fs::copy(data_dir, data_.Path(), fs::copy_options::recursive);
  RunCommand("chmod -R a+rX " + data_.Path());
  pid_ = Spawn({"/usr/bin/snmpsimd", "--data-dir=" + data_.Path(),
                "--agent-udpv4-endpoint=" + address + ":" + std::to_string(port_),
                "--cache-dir=" + cache_.Path(), "--process-user=nobody",
                "--process-group=nogroup", "--logging-method=null"},
               {});
}

SnmpsimPeer::~SnmpsimPeer() { Stop(pid_); }

bool SnmpsimPeer::Answers(const std::string& community) const {
  return RunCommand("snmpget -v2c -c '" + community + "' -t 1 -r 0 " + address_ + ":" +
                    std::to_string(port_) + " 1.3.6.1.2.1.1.2.0 >/dev/null 2>&1") == 0;
}

}  // namespace zendor::snmp::snmprec::testing

#pragma once

#include <string>
#include <vector>

#include "lib/kit/errors/error.h"

// The process's own profiles, as gperftools gives them.
namespace zendor::capability {

// Starts the CPU profiler of the whole process; one profile at a time.
// Errors: "cpu profiling already in use" and the profiler's refusal.
kit::errors::Error StartCPUProfile();
// Stops the profiler started by StartCPUProfile and gives the profile in the
// pprof format.
kit::errors::Result<std::string> StopCPUProfile();

struct NamedProfile {
  std::string Name;
  int Count = 0;
};

// The named profiles the process can write now: "heap" when it runs under
// tcmalloc's heap profiler, with its count of sampled allocation sites.
std::vector<NamedProfile> NamedProfiles();

// Whether name is a profile that the process can never write here (those
// of other runtimes: goroutines, thread creation, blocking, mutexes, allocs).
bool UnsupportedProfile(const std::string& name);

// The named profile in its text form; false when the process has none such.
bool WriteNamedProfile(const std::string& name, std::string& out);

}  // namespace zendor::capability

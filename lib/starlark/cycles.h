// Reference cycles among the values one execution creates. Reference counting alone never
// frees a list that contains itself, a closure that refers to itself or a bound method
// stored in its own receiver; such cycles can only form while values are mutable, that is
// during the execution that made them.
#pragma once

#include "lib/starlark/objects.h"

namespace starlark {

// While alive, links every TracedObject made on this OS thread; on destruction, frees the
// ones that nothing outside them references any more. Nested scopes on the same OS thread
// leave the work to the outermost one. Frozen values, which other threads may share, and
// values that escape the execution are no longer followed: a cycle among them is not
// collected.
class CycleScope {
 public:
  CycleScope();
  ~CycleScope();
  CycleScope(const CycleScope&) = delete;
  CycleScope& operator=(const CycleScope&) = delete;

 private:
  TraceLink head_;
  bool active_ = false;
};

// Frees the cycles among the values that only roots, which the caller gives up, reach:
// those that the collector no longer follows once an execution has frozen them. Nothing
// else may take or drop references to those values meanwhile.
void FreeCyclesOf(std::vector<Value> roots);

}  // namespace starlark

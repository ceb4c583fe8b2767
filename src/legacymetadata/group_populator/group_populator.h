#pragma once

#include "lib/kit/runtime/signal.h"
#include "lib/kit/runtime/task_fwd.h"
#include "lib/kit/secret/secret.h"

// The process-wide trigger that asks the backend to recompute its dynamic
// interface groups.
namespace zendor::legacymetadata::group_populator {

class GroupPopulator {
 public:
  virtual ~GroupPopulator() = default;

  // Fired once Run is under way.
  virtual kit::runtime::Signal IsReady() const = 0;
  // Records that the groups must be recomputed; safe from any task.
  virtual void NeedsPopulating() = 0;
  // Runs until the populator's context ends.
  virtual kit::runtime::Task<void> Run() = 0;
  // Call before Run starts.
  virtual void SetAuthInfo(kit::secret::Secret email, kit::secret::Secret token) = 0;
};

}  // namespace zendor::legacymetadata::group_populator

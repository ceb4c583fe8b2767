/*
 * Two helpers that allocate a metric set and register its members with a manager, either with
 * fixed labels or in the plain form. They return the shared set or the registration error.
 */
#pragma once

#include <memory>

#include "lib/kit/errors/error.h"
#include "kit/metrics/labels.h"
#include "kit/metrics/manager.h"

// The constructors' common step: a new set, registered in the manager's
// service registry.
namespace zendor::metrics {

template <class Set>
kit::errors::Result<std::shared_ptr<Set>> NewLabeledSet(const kit::metrics::Manager& manager,
                                                        const kit::metrics::Labels& labels) {
  auto set = std::make_shared<Set>();
  // On failure the new set is dropped and only the error is returned.
  if (auto err = manager.RegisterLabeledStruct(*set, labels)) return tl::unexpected(err);
  return set;
}

template <class Set>
kit::errors::Result<std::shared_ptr<Set>> NewPlainSet(const kit::metrics::Manager& manager) {
  auto set = std::make_shared<Set>();
  if (auto err = manager.RegisterStruct(*set)) return tl::unexpected(err);
  return set;
}

}  // namespace zendor::metrics

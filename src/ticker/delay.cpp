/*
 * Storage of the process-wide delay switch; it starts set, so delays are on.
 */
#include "ticker/delay.h"

namespace zendor::ticker {

std::atomic<bool> Delay{true};

}  // namespace zendor::ticker

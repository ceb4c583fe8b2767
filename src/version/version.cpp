/*
 * Binds the two build-time macros to the version views.
 */
#include "version/version.h"

namespace zendor::version {

const std::string_view BuildVersion = ZENDOR_BUILD_VERSION;
const std::string_view BuildCommit = ZENDOR_GIT_COMMIT;

}  // namespace zendor::version

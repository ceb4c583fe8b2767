/*
 * Handles a log-level change: it logs the request, parses the text, and if that fails it logs and
 * returns the parse error, leaving the global level untouched. If the text parses, it sets the
 * process-wide level first and only then confirms at the new level, so the confirmation is written
 * only when the new level lets it through.
 */
#include "capability/set_log_level.h"

#include "logger/global_level.h"
#include "logger/level.h"
#include "logger/process.h"

namespace zendor::capability {

kit::errors::Error SetLogLevel(std::string_view text) {
  logger::Info("received SetLogLevel request", "new-level", text);
  auto level = logger::ParseLevel(text);
  if (!level) {
    logger::Error("failed to set log level", level.error());
    return level.error();
  }
  // This warning is logged before the switch, at info under the old level, because disabling would
  // hide anything logged afterwards.
  if (*level == logger::Level::Disabled) logger::Info("caution: changing log level to disabled!");
  logger::SetGlobalLevel(*level);

  const std::string_view name = logger::LevelName(*level);
  switch (*level) {
    case logger::Level::Debug:
      logger::Debug("confirming log level change", "new-level", name);
      break;
    case logger::Level::Info:
      logger::Info("confirming log level change", "new-level", name);
      break;
    case logger::Level::Warn:
      logger::Warn("confirming log level change", "new-level", name);
      break;
    case logger::Level::Error:
      // Error logging takes an error value, so a placeholder "no error" is passed.
      logger::Error("confirming log level change", kit::errors::New("no error"), "new-level", name);
      break;
    // Fatal, Disabled and any other level get no confirmation.
    default:
      break;
  }
  return {};
}

}  // namespace zendor::capability

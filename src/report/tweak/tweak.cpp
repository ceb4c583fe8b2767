/*
 * Builds the tweak that a configured field asks for, choosing by the exact, case-sensitive kind
 * text. The rate and delta kinds get their own boxer, and the convert kind gets the named
 * converter.
 */
#include "report/tweak/tweak.h"

#include "report/tweak/convert.h"
#include "report/tweak/delta.h"
#include "report/tweak/enum.h"

namespace zendor::report::tweak {

namespace errors = kit::errors;

errors::Result<std::unique_ptr<Tweak>> New(std::string_view kind,
                                           std::map<std::int64_t, std::string> enum_table,
                                           std::string_view convert_target,
                                           logger::Logger logger) {
  // An empty kind means no tweak, which is a success holding a null pointer rather than an error.
  if (kind.empty()) return nullptr;
  if (kind == "enum") return std::make_unique<Enum>(std::move(enum_table));
  if (kind == "rate") return std::make_unique<Delta>(NewSampleBoxer(), std::move(logger));
  if (kind == "delta") return std::make_unique<Delta>(NewUint64Boxer(), std::move(logger));
  if (kind == "convert") {
    // The target is looked up exactly as given, so a differently cased or empty target fails.
    const auto converter = Converters().find(convert_target);
    if (converter == Converters().end()) {
      return tl::unexpected(errors::Errorf("unsupported convert target {}", convert_target));
    }
    return std::make_unique<Convert>(converter->second);
  }
  return tl::unexpected(errors::Errorf("unsupported tweak {}", kind));
}

}  // namespace zendor::report::tweak

// Configuration files come from users and from downloaded bundles: decoding one as a
// configuration document and as the main file must never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/main/main_config.h"
#include "config/scan/scanner.h"

namespace {

namespace config = zendor::config;
namespace errors = zendor::kit::errors;

// A tree whose every file is the same small script, for external scripts named by a document.
class ScriptTree final : public config::FileTree {
 public:
  errors::Error Walk(const config::WalkFunc&) const override { return {}; }
  errors::Result<std::string> ReadFile(std::string_view) const override {
    return std::string("def process(records):\n    return records\n");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const ScriptTree tree;
  config::Scanner scanner(config::StarlarkScripts());
  (void)scanner.ParseBytes(text, tree, "devices/fuzz.yml");
  config::Config settings;
  (void)settings.LoadBytes(text, false);
  return 0;
}

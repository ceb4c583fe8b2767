// Configuration files come from users and from downloaded bundles: decoding one as a
// configuration document and as the main file must never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/main_config.h"
#include "config/scanner.h"

namespace {

namespace config = zendor::config;
namespace errors = zendor::kit::errors;

// A tree without files: external scripts named by a document are not found.
class EmptyTree final : public config::FileTree {
 public:
  errors::Error Walk(const config::WalkFunc&) const override { return {}; }
  errors::Result<std::string> ReadFile(std::string_view path) const override {
    return tl::unexpected(errors::Errorf("{}: no such file", path));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const EmptyTree tree;
  config::Scanner scanner(config::StarlarkScripts());
  (void)scanner.ParseBytes(text, tree, "devices/fuzz.yml");
  config::Config settings;
  (void)settings.LoadBytes(text, false);
  return 0;
}

/*
 * Maps each standard load name, such as "encoding/json.star", to the globals that loading it
 * binds, usually one name bound to a newly built module value. BuildAll builds the whole table
 * once, on the first Load through a function-local static, and freezes every bound value before
 * any caller sees it. Load returns the matching entry, or an error naming the unknown module. http
 * and four other names resolve to modules whose every function fails with a stated reason.
 */
#include "lib/starlark/modules/modules.h"

#include <map>
#include <string>

#include <fmt/format.h>

#include "lib/starlark/modules/module_list.h"

namespace starlark::modules {

namespace {

StringDict One(std::string_view binding, Value v) {
  StringDict d;
  d.Set(binding, std::move(v));
  return d;
}

std::map<std::string, StringDict, std::less<>> BuildAll() {
  const std::string not_carried = "is not available in this build";
  std::map<std::string, StringDict, std::less<>> all;
  all["encoding/json.star"] = One("json", JsonModule());
  all["time.star"] = One("time", TimeModule());
  all["math.star"] = One("math", MathModule());
  all["re.star"] = One("re", ReModule());
  all["encoding/base64.star"] = One("base64", Base64Module());
  all["hash.star"] = One("hash", HashModule());
  all["encoding/csv.star"] = One("csv", CsvModule());
  all["encoding/yaml.star"] = One("yaml", YamlModule());
  all["zipfile.star"] = One("ZipFile", ZipFileConstructor());
  all["http.star"] = One("http", UnavailableModule("http", "scripts may not make network requests"));
  for (const char* name : {"geo", "xlsx", "html", "bsoup"}) {
    all[fmt::format("{}.star", name)] =
        One(name, UnavailableModule(name, fmt::format("module {}.star {}", name, not_carried)));
  }
  for (auto& [name, globals] : all) {
    for (const auto& [k, v] : globals.Items()) Freeze(v);
  }
  return all;
}

}  // namespace

Result<StringDict> Load(std::string_view name) {
  static const auto all = BuildAll();
  auto it = all.find(name);
  if (it == all.end()) return tl::unexpected(Error(fmt::format("no standard module {}", name)));
  return it->second;
}

}  // namespace starlark::modules

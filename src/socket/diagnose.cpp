/*
 * Serves a diagnostics zip. After checking the profile duration, it captures a system-only inspect
 * document and runs a CPU profile while sleeping on the clock for that duration. It then stops the
 * profile and takes a heap profile only if the sleep ran to the end. Stopping the profile and
 * writing the zip use the background context, so they still run after the client leaves; the heap
 * profile uses the request's context.
 */
#include "socket/diagnose.h"

#include <nlohmann/json.hpp>

#include "config/ranges.h"
#include "lib/kit/gotext/duration.h"
#include "lib/kit/runtime/blocking.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/compute.h"
#include "lib/kit/runtime/task.h"
#include "socket/form.h"
#include "socket/zip_writer.h"

namespace zendor::socket {

namespace errors = kit::errors;
using kit::runtime::Task;

std::string EscapeHtmlInJson(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    // Each replacement is a JSON unicode escape, so a JSON parser reads back the same text.
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (json.compare(i, 3, "\xE2\x80\xA8") == 0 || json.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Together with the loop's increment, this skips all three bytes of the separator.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

Task<Response> Diagnose(Request request, const Zendor& zendor, ProcessProfiles& profiles,
                        kit::runtime::BlockingPool& local_work, const kit::runtime::Clock& clock) {
  // An absent form value is parsed as empty text and fails like a malformed one.
  auto duration = kit::gotext::ParseDuration(FormValue(request, "profile").value_or(""));
  if (!duration) co_return TextError(400, duration.error().Message());
  if (errors::Error err =
          config::CheckRange("profile", *duration, config::ranges::kProfileDuration)) {
    co_return TextError(400, err.Message());
  }

  config::InspectRequest system_only;
  system_only.SystemOnly = true;
  auto inspect = zendor.Inspect(std::move(system_only));
  nlohmann::ordered_json document = co_await std::move(inspect);
  auto started = clock.Now();
  std::vector<ZipEntry> entries;
  // Indent of 2; the replace handler substitutes invalid UTF-8 in strings instead of throwing.
  entries.push_back({"inspect.json", EscapeHtmlInJson(document.dump(
                                         2, ' ', false, nlohmann::json::error_handler_t::replace)) +
                                         "\n"});

  if (errors::Error err = profiles.StartCPUProfile()) co_return TextError(500, err.Message());
  auto sleep = clock.Sleep(request.ctx, *duration);
  // The sleep's result is set when the wait ended early, so completed is true only after the full
  // duration.
  bool completed = !(co_await std::move(sleep));
  // The profile is stopped even when the client went away.
  auto stop = kit::runtime::RunBlocking(local_work, kit::runtime::Background(),
                                        [&profiles] { return profiles.StopCPUProfile(); });
  // Background context, so the stop is not cancelled with the request.
  errors::Result<std::string> cpu = co_await std::move(stop);
  if (!cpu) co_return TextError(500, cpu.error().Message());
  entries.push_back({"profile.pprof", std::move(*cpu)});

  if (completed) {
    auto take = kit::runtime::RunBlocking(local_work, request.ctx,
                                          [&profiles] { return profiles.HeapProfile(); });
    errors::Result<std::string> heap = co_await std::move(take);
    if (!heap) co_return TextError(500, heap.error().Message());
    entries.push_back({"heap.pprof", std::move(*heap)});
  }

  // The archive of what was gathered is still answered when the stop ended the profile's wait.
  auto zip = kit::runtime::RunCompute(kit::runtime::Background(),
                                      [&entries, started] { return WriteZip(entries, started); });
  // entries is captured by reference and stays alive because the coroutine awaits the zip here.
  errors::Result<std::string> archive = co_await std::move(zip);
  if (!archive) co_return TextError(500, archive.error().Message());
  Response response;
  response.headers = {{"Content-Type", "application/zip"}};
  response.body = std::move(*archive);
  co_return response;
}

}  // namespace zendor::socket

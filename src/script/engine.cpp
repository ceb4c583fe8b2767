/*
 * Compiles report scripts once per distinct text and resolves their load() statements.
 * Engine::Compile hashes the text, finds or makes a per-text Compiled slot, and under that slot's
 * mutex runs State::CompileAndRun at most once per success; every Script then gets a copy of the
 * resulting module plus its own thread and Metrics. Load threads made by Run send load() back into
 * State::Load, which serves cached library modules, runs uncached library files on a nested load
 * thread that carries the chain of files being loaded, then falls back to the builtin and standard
 * modules. One shared_mutex in State guards the module cache, the per-text slots and the
 * predeclared globals.
 */
#include "script/engine.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/evp.h>

#include "lib/kit/gotext/quote.h"
#include "lib/starlark/modules/modules.h"
#include "lib/starlark/starlark.h"
#include "script/metrics.h"
#include "script/module.h"
#include "script/script_state.h"

namespace zendor::script {

namespace {

// The library files being loaded by the load() statements that led to a
// load thread, outermost first.
constexpr const char* kLoadChainKey = "load chain";
using LoadChain = std::vector<std::string>;

// Hex form of the SHA-256 of text: 32 digest bytes become 64 lowercase hex characters, two per
// byte, used as the key of the per-text cache.
std::string Sha256Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  hex.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Wraps message as the error side of a load result.
starlark::Result<starlark::StringDict> Unexpected(std::string message) {
  return tl::unexpected(starlark::Error(std::move(message)));
}

}  // namespace

// Held by shared_ptr so that load closures can keep it alive through shared_from_this.
struct Engine::State : std::enable_shared_from_this<Engine::State> {
  State(Library library, const kit::runtime::Clock& clock) : library(std::move(library)), clock(clock) {}

  // Returns a copy taken under the shared lock, so a later Define never changes a snapshot already
  // handed to a compile or a run.
  starlark::StringDict Globals() const {
    std::shared_lock lock(mutex);
    return globals;
  }

  starlark::Thread::LoadFn LoadFunction() {
    // The closure holds a shared_ptr to the state, keeping it alive for as long as any thread
    // holds this load handler.
    return [self = shared_from_this()](starlark::Thread& thread, std::string_view module) {
      return self->Load(thread, module);
    };
  }

  // Runs the top level of program on a new load thread; the result is frozen.
  starlark::Result<starlark::StringDict> Run(const std::shared_ptr<const starlark::Program>& program,
                                             LoadChain chain) {
    // Each run gets a fresh thread with the same memory cap and load handler as Script threads,
    // plus the load chain that LoadLibrary reads to find cycles.
    starlark::Thread loader("loader");
    loader.SetMaxMemory(kScriptMemoryBudget);
    loader.SetLoad(LoadFunction());
    loader.SetLocal(kLoadChainKey, std::make_shared<LoadChain>(std::move(chain)));
    return starlark::Init(loader, program, Globals());
  }

  starlark::Result<starlark::StringDict> Load(starlark::Thread& thread, std::string_view name) {
    {
      // Cached library modules are checked first, so a library that loaded once is reused by every
      // later load of its name.
      std::shared_lock lock(mutex);
      auto it = modules.find(name);
      if (it != modules.end()) return it->second;
    }
    // Lookup order after the cache: library files, then the builtin "zendor", then the
    // interpreter's standard modules.
    auto file = library.find(name);
    if (file != library.end()) return LoadLibrary(thread, file->first, file->second);
    if (name == "zendor") return BuiltinModule();
    auto standard = starlark::modules::Load(name);
    if (standard) return standard;
    return Unexpected(fmt::format("invalid module {}", kit::gotext::Quote(name)));
  }

  starlark::Result<starlark::StringDict> LoadLibrary(starlark::Thread& thread, const std::string& name,
                                                     const std::shared_ptr<const starlark::Program>& program) {
    LoadChain chain;
    // Threads without a chain local, such as Script threads, start from an empty chain.
    if (auto outer = std::static_pointer_cast<LoadChain>(thread.Local(kLoadChainKey))) chain = *outer;
    // A library that loads itself, directly or through others, would recurse
    // without end.
    if (std::find(chain.begin(), chain.end(), name) != chain.end()) {
      // Appending the name again closes the loop in the message: a.star loading b.star loading
      // a.star gives chain [a.star, b.star] and "cycle in load graph: a.star -> b.star -> a.star".
      chain.push_back(name);
      return Unexpected(fmt::format("cycle in load graph: {}", fmt::join(chain, " -> ")));
    }
    chain.push_back(name);
    // A failure returns before the store, so a later load of the same name runs the file again.
    auto globals = Run(program, std::move(chain));
    if (!globals) return globals;
    // The exclusive lock covers only the store; the run itself happens without the lock.
    std::unique_lock lock(mutex);
    modules[name] = *globals;
    return globals;
  }

  kit::errors::Result<starlark::StringDict> CompileAndRun(std::string_view source_name, std::string_view code) {
    // The compiler's predicate answers from this snapshot, so names are resolved against the
    // globals defined at this moment.
    starlark::StringDict predeclared = Globals();
    auto program = starlark::Compile(source_name, code,
                                     [&predeclared](std::string_view name) { return predeclared.Has(name); });
    if (!program) return tl::unexpected(kit::errors::Errorf("invalid script: {}", program.error().Message()));
    // The script's top level runs as the outermost file, with an empty load chain.
    auto loaded = Run(*program, {});
    if (!loaded) return tl::unexpected(kit::errors::Errorf("invalid script: {}", loaded.error().Message()));
    return std::move(*loaded);
  }

  // The module of one script text, made once.
  struct Compiled {
    std::mutex mutex;
    // Stays false after a failed attempt, so the next caller that takes the mutex compiles again.
    bool done = false;
    starlark::StringDict module;
  };

  mutable std::shared_mutex mutex;
  const Library library;
  // Library results by file name; the map below holds Compiled slots by SHA-256 hex.
  std::map<std::string, starlark::StringDict, std::less<>> modules;
  std::map<std::string, std::shared_ptr<Compiled>, std::less<>> scripts;
  starlark::StringDict globals;
  const kit::runtime::Clock& clock;
};

Engine::Engine(Library library, const kit::runtime::Clock& clock)
    : state_(std::make_shared<State>(std::move(library), clock)) {}

Engine::~Engine() = default;

kit::errors::Result<Script> Engine::Compile(std::string_view source_name, std::string_view code) {
  std::string hash = Sha256Hex(code);
  std::shared_ptr<State::Compiled> compiled;
  {
    // Fast path under the shared lock; on a miss the exclusive section re-looks the key up, since
    // another thread may have made the slot in between.
    std::shared_lock lock(state_->mutex);
    auto it = state_->scripts.find(hash);
    if (it != state_->scripts.end()) compiled = it->second;
  }
  if (!compiled) {
    std::unique_lock lock(state_->mutex);
    auto& slot = state_->scripts[hash];
    if (!slot) slot = std::make_shared<State::Compiled>();
    compiled = slot;
  }
  starlark::StringDict module;
  {
    // Devices that start together with the same script wait for the first
    // compilation instead of repeating it.
    std::lock_guard lock(compiled->mutex);
    // A failure returns with done still false and the slot left in the map, so the next Compile of
    // the same text, or a caller already waiting here, tries again.
    if (!compiled->done) {
      auto loaded = state_->CompileAndRun(source_name, code);
      if (!loaded) return tl::unexpected(loaded.error());
      compiled->module = std::move(*loaded);
      compiled->done = true;
    }
    // Each Script receives its own copy of the shared module dict.
    module = compiled->module;
  }
  auto script = std::make_unique<Script::State>();
  script->module = std::move(module);
  script->source_name = source_name;
  // Each Script gets its own thread and Metrics, so counters kept by metric() are not shared
  // between Scripts, even of the same text.
  script->thread = std::make_unique<starlark::Thread>("thread");
  script->thread->SetMaxMemory(kScriptMemoryBudget);
  script->thread->SetLoad(state_->LoadFunction());
  SetMetrics(*script->thread, std::make_shared<Metrics>(state_->clock));
  return Script(std::move(script));
}

// Only scripts and libraries compiled or run after this call see the name, because each takes a
// Globals() copy when it starts.
void Engine::Define(std::string_view name, starlark::Value value) {
  std::unique_lock lock(state_->mutex);
  state_->globals.Set(name, std::move(value));
}

starlark::Result<starlark::StringDict> Engine::Loader(starlark::Thread& thread, std::string_view module) {
  return state_->Load(thread, module);
}

}  // namespace zendor::script

/*
 * Turns the command line into Args, or into an exit with the text to print. A table of options,
 * each with an apply function that writes into a ParseState, drives a Parser that walks the
 * arguments once. Options go to long or short handling, and every other argument becomes a host;
 * Usage prints the same table. ParseArgs then handles help and version, caps the log level at
 * debug under --debug and checks the given paths. ParseArgsOrExit prints and exits on an Exit, and
 * logs fatally on an Error.
 */
#include "cmd/parse_args.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include <sys/stat.h>

#include <fmt/format.h>

#include "logger/process.h"

namespace zendor::cmd {
namespace {

using kit::errors::Error;

// log_given lets the first --log reset Log, while every later --log adds to the same Log.
struct ParseState {
  Args args;
  bool log_given = false;
  bool help = false;
  bool version = false;
};

// With OneOrMoreValues an option keeps taking the following arguments until one looks like an
// option.
enum class Takes { Nothing, OneValue, OneOrMoreValues };

struct Option {
  char short_name;  // '\0' when there is none
  std::string_view long_name;
  std::string_view placeholder;
  std::string_view help;
  Takes takes;
  // Stores one value (flags get an empty one); an error refuses the value.
  Error (*apply)(ParseState&, std::string_view);
};

// A leading '+' is stripped because from_chars refuses it: "+12" gives 12, while "12s" and "" give
// "invalid syntax". Overflow is checked first so that it gets its own message.
Error ParseInt64(std::string_view text, std::int64_t& out) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (ec == std::errc::result_out_of_range) return kit::errors::New("value out of range");
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return kit::errors::New("invalid syntax");
  }
  return {};
}

// Each field pointer gives one apply function per field. SetText overwrites, so the last value
// wins; Append keeps every value.
template <std::string Args::*field>
Error SetText(ParseState& s, std::string_view value) {
  s.args.*field = value;
  return {};
}

template <std::vector<std::string> Args::*field>
Error Append(ParseState& s, std::string_view value) {
  (s.args.*field).emplace_back(value);
  return {};
}

template <bool Args::*field>
Error SetFlag(ParseState& s, std::string_view) {
  s.args.*field = true;
  return {};
}

// The table's order is the order of the help text, and FindLong and FindShort return the first
// entry that matches.
constexpr std::array<Option, 15> kOptions{{
    {'b', "bundle", "PATH", "device-profile bundle archive; replaces the main file's bundle path",
     Takes::OneValue, SetText<&Args::DeviceConfigBundlePath>},
    {'c', "config", "FILE", "main configuration file", Takes::OneValue, SetText<&Args::Config>},
    {'d', "dir", "DIR", "configuration directory or archive, always scanned (repeatable)",
     Takes::OneValue, Append<&Args::Configs>},
    {'D', "optional-dir", "DIR", "override configuration directory, used when present (repeatable)",
     Takes::OneValue, Append<&Args::OptionalConfigs>},
    {'\0', "debug", "", "log at debug level at most; no random start delays", Takes::Nothing,
     SetFlag<&Args::Debug>},
    {'\0', "freeze", "SECONDS", "fix the time that report scripts read to this Unix time",
     Takes::OneValue,
     [](ParseState& s, std::string_view v) { return ParseInt64(v, s.args.Freeze); }},
    {'\0', "nodelay", "", "no random start delays", Takes::Nothing, SetFlag<&Args::NoDelay>},
    {'\0', "env", "FILE", "environment file applied at start", Takes::OneValue,
     SetText<&Args::Env>},
    {'\0', "log", "SPEC", "LEVEL and MODULE=LEVEL items joined by \",\" (default info)",
     Takes::OneValue,
     [](ParseState& s, std::string_view v) {
       // The default applies only without --log; given, it starts from rank 0.
       if (!s.log_given) s.args.Log = Log{};
       // A later --log builds on the same Log: "--log warn --log snmp=trace" gives Warn plus a
       // trace level for snmp.
       s.log_given = true;
       return s.args.Log.UnmarshalText(v);
     }},
    {'\0', "socket", "ADDRESS", "address of the local HTTP API; switches the API on",
     Takes::OneValue, SetText<&Args::Socket>},
    {'\0', "simulated-datadirs", "DIR...", "directories of recorded device data",
     Takes::OneOrMoreValues, Append<&Args::SimulatedData>},
    {'\0', "variation-defs", "FILE", "numeric variation definitions of the recorded SNMP data",
     Takes::OneValue, SetText<&Args::VariationDefs>},
    {'r', "run-n-times", "N", "run every report of every device N times, then stop",
     Takes::OneValue, SetText<&Args::RunNTimes>},
    {'h', "help", "", "show this help", Takes::Nothing,
     [](ParseState& s, std::string_view) {
       // Setting help also stops Run's loop, so arguments after -h are never read.
       s.help = true;
       return Error{};
     }},
    {'\0', "version", "", "print the version", Takes::Nothing,
     [](ParseState& s, std::string_view) {
       s.version = true;
       return Error{};
     }},
}};

std::string Usage(std::string_view program) {
  // Only the file name of argv[0] is shown, so "/usr/bin/x" prints as "x".
  const std::string name = std::filesystem::path(program).filename().string();
  std::string out = fmt::format("Usage: {} [OPTIONS] [host...]\n\nOptions:\n", name);
  for (const Option& option : kOptions) {
    // Four spaces stand in for "-x, " so that every long name starts in the same column, and names
    // are padded to 32 columns before the help text.
    std::string names = option.short_name != '\0' ? fmt::format("-{}, ", option.short_name)
                                                  : std::string(4, ' ');
    names += fmt::format("--{}", option.long_name);
    if (!option.placeholder.empty()) names += fmt::format(" {}", option.placeholder);
    out += fmt::format("  {:<32} {}\n", names, option.help);
  }
  return out;
}

const Option* FindLong(std::string_view name) {
  for (const Option& option : kOptions) {
    if (option.long_name == name) return &option;
  }
  return nullptr;
}

const Option* FindShort(char name) {
  for (const Option& option : kOptions) {
    if (option.short_name == name) return &option;
  }
  return nullptr;
}

// A lone "-" is not an option, so it becomes a host.
bool LooksLikeOption(std::string_view arg) { return arg.size() > 1 && arg.front() == '-'; }

// Walks the arguments after the program name; options and hosts may mix, and
// "--" ends the options.
class Parser {
 public:
  // args_ is held by reference, so the vector must outlive the parser. next_ starts at 1 to skip
  // the program name.
  explicit Parser(const std::vector<std::string>& args) : args_(args) {}

  // The parser's message for the first error, or nothing.
  std::optional<std::string> Run(ParseState& state) {
    bool options_ended = false;
    while (next_ < args_.size() && !state.help) {
      const std::string_view arg = args_[next_++];
      // After "--", even "-x" is taken as a host.
      if (options_ended || !LooksLikeOption(arg)) {
        state.args.Host.emplace_back(arg);
      } else if (arg == "--") {
        options_ended = true;
      } else if (arg.starts_with("--")) {
        if (auto error = Long(state, arg.substr(2))) return error;
      } else if (auto error = Shorts(state, arg.substr(1))) {
        return error;
      }
    }
    return std::nullopt;
  }

 private:
  std::optional<std::string> Long(ParseState& state, std::string_view body) {
    const auto equals = body.find('=');
    // shown holds only the name, so error messages never echo the value.
    const std::string shown = fmt::format("--{}", body.substr(0, equals));
    const Option* option = FindLong(body.substr(0, equals));
    if (option == nullptr) return fmt::format("unknown option {}", shown);
    std::optional<std::string_view> inline_value;
    // "--config=" gives an empty inline value instead of taking the next argument.
    if (equals != std::string_view::npos) inline_value = body.substr(equals + 1);
    return Take(state, *option, shown, inline_value);
  }

  // A group of short options: flags may share one argument; an option with a
  // value takes the rest of the group, or else the next argument. "=" right
  // after the letter starts the value, as in "--long=value".
  std::optional<std::string> Shorts(ParseState& state, std::string_view group) {
    // Tracing the groups: "-cfoo" and "-c=foo" both give -c the value "foo", "-bh" gives -b the
    // value "h", and "-h=1" fails with "option -h takes no value".
    for (std::size_t i = 0; i < group.size(); ++i) {
      const std::string shown = fmt::format("-{}", group[i]);
      const Option* option = FindShort(group[i]);
      if (option == nullptr) return fmt::format("unknown option {}", shown);
      const std::string_view rest = group.substr(i + 1);
      // A flag followed by '=' goes on to Take with an inline value, which Take then refuses.
      if (option->takes == Takes::Nothing && !rest.starts_with('=')) {
        if (auto error = Take(state, *option, shown, std::nullopt)) return error;
        continue;
      }
      std::optional<std::string_view> inline_value;
      if (!rest.empty()) inline_value = rest.substr(rest.starts_with('=') ? 1 : 0);
      return Take(state, *option, shown, inline_value);
    }
    return std::nullopt;
  }

  std::optional<std::string> Take(ParseState& state, const Option& option,
                                  const std::string& shown,
                                  std::optional<std::string_view> inline_value) {
    if (option.takes == Takes::Nothing) {
      if (inline_value) return fmt::format("option {} takes no value", shown);
      // The result is ignored because every Takes::Nothing entry in the table returns an empty
      // Error.
      option.apply(state, {});
      return std::nullopt;
    }
    if (!inline_value) {
      // When the value is the next argument it is taken as is, even when it starts with '-':
      // "--freeze -5" reads -5.
      if (next_ == args_.size()) return fmt::format("option {} needs a value", shown);
      inline_value = args_[next_++];
    }
    if (auto error = Apply(state, option, shown, *inline_value)) return error;
    // Extra values stop at the first argument that looks like an option, or at the end.
    if (option.takes == Takes::OneOrMoreValues) {
      while (next_ < args_.size() && !LooksLikeOption(args_[next_])) {
        if (auto error = Apply(state, option, shown, args_[next_++])) return error;
      }
    }
    return std::nullopt;
  }

  static std::optional<std::string> Apply(ParseState& state, const Option& option,
                                          const std::string& shown, std::string_view value) {
    if (Error err = option.apply(state, value)) {
      // For example: invalid value "x" for option --freeze: invalid syntax.
      return fmt::format("invalid value \"{}\" for option {}: {}", value, shown, err);
    }
    return std::nullopt;
  }

  const std::vector<std::string>& args_;
  std::size_t next_ = 1;
};

// The checks made once the command line has been read.
Error Check(const Args& args) {
  for (const std::string& dir : args.Configs) {
    struct stat info;
    // errno is read only after stat fails. Only ENOENT refuses a directory; any other failure
    // passes.
    if (::stat(dir.c_str(), &info) != 0 && errno == ENOENT) {
      auto cause = kit::errors::Errorf("stat {}: no such file or directory", dir);
      return kit::errors::Errorf("can't read configuration directory '{}': {}", dir, cause);
    }
  }
  for (const std::string& dir : args.SimulatedData) {
    struct stat info;
    // Only a missing path is refused; other failures are left to the loader.
    if (::stat(dir.c_str(), &info) != 0 && errno == ENOENT) {
      auto cause = kit::errors::Errorf("stat {}: no such file or directory", dir);
      return kit::errors::Errorf("can't read simulated data from directory '{}': {}", dir, cause);
    }
  }
  // Variation definitions are refused unless at least one simulated data directory was given.
  if (!args.VariationDefs.empty() && args.SimulatedData.empty()) {
    return kit::errors::New("--variation-defs requires at least one --simulated-datadirs");
  }
  return {};
}

}  // namespace

ParseOutcome ParseArgs(const std::vector<std::string>& args) {
  // An empty argument list leaves the program name empty, which Usage then shows as an empty name.
  const std::string_view program = args.empty() ? std::string_view{} : args.front();
  ParseState state;
  Parser parser(args);
  if (auto error = parser.Run(state)) {
    // A usage error prints the full usage text followed by the error line.
    return Exit{kExitUsageError, fmt::format("{}error: {}\n", Usage(program), *error)};
  }
  // Help is checked before version, so "--version -h" prints the help.
  if (state.help) return Exit{kExitPrinted, Usage(program)};
  if (state.version) return Exit{kExitPrinted, state.args.Version() + "\n"};

  Args& parsed = state.args;
  // --debug only lowers the level: the default info becomes debug, while "--log -1" (trace) stays
  // trace.
  if (parsed.Debug && parsed.Log.Level > logger::Level::Debug) {
    parsed.Log.Level = logger::Level::Debug;
  }
  // The checks run only on a complete parse, and their failure comes back as an Error, not an
  // Exit.
  if (Error err = Check(parsed)) return err;
  return std::move(parsed);
}

Args ParseArgsOrExit(const std::vector<std::string>& args) {
  ParseOutcome outcome = ParseArgs(args);
  if (auto* exit = std::get_if<Exit>(&outcome)) {
    // Help and version are the program's output; a usage error must not reach a pipe that
    // reads what the program prints.
    std::FILE* out = exit->status == kExitPrinted ? stdout : stderr;
    std::fwrite(exit->output.data(), 1, exit->output.size(), out);
    std::fflush(out);
    // std::exit ends the process here without unwinding the stack, after the output has been
    // flushed.
    std::exit(exit->status);
  }
  if (auto* err = std::get_if<Error>(&outcome)) {
    // A failed check ends the process through the logger instead of returning.
    logger::Fatal("invalid command line", *err);
  }
  return std::move(std::get<Args>(outcome));
}

}  // namespace zendor::cmd

#include "lib/kit/errors/error.h"

#include <execinfo.h>

#include <boost/stacktrace/frame.hpp>

namespace zendor::kit::errors {

namespace {

constexpr int kMaxFrames = 50;
// Frames of CaptureStack and of the helpers above it that the caller never
// wants to see; every helper on the way is kept out of line so the count holds.
constexpr int kFramesToMakeError = 3;  // CaptureStack, MakeError or MakeTyped, public helper
constexpr int kFramesToWrap = 2;       // CaptureStack, Wrap

using Stack = std::vector<std::uintptr_t>;

[[gnu::noinline]] std::shared_ptr<const Stack> CaptureStack(int skip) {
  void* frames[kMaxFrames + kFramesToMakeError];
  int n = backtrace(frames, kMaxFrames + skip);
  auto stack = std::make_shared<Stack>();
  for (int i = skip; i < n; ++i) {
    stack->push_back(reinterpret_cast<std::uintptr_t>(frames[i]));
  }
  return stack;
}

const std::string kNilText = "<nil>";
const std::vector<Error> kNoCauses;

}  // namespace

struct Error::Node {
  std::string message;
  std::vector<Error> causes;
  std::shared_ptr<const Stack> stack;
  std::shared_ptr<const void> payload;
  std::type_index payload_type = typeid(void);
};

const std::string& Error::Message() const { return node_ ? node_->message : kNilText; }

const std::vector<Error>& Error::Causes() const { return node_ ? node_->causes : kNoCauses; }

std::vector<std::uintptr_t> Error::Callers() const {
  if (!node_ || !node_->stack) return {};
  return *node_->stack;
}

std::vector<StackFrame> Error::StackFrames() const {
  std::vector<StackFrame> frames;
  for (std::uintptr_t address : Callers()) {
    boost::stacktrace::frame frame(reinterpret_cast<boost::stacktrace::frame::native_frame_ptr_t>(address));
    frames.push_back({address, frame.name(), frame.source_file(),
                      static_cast<int>(frame.source_line())});
  }
  return frames;
}

std::string Error::ErrorStack() const {
  std::string out = Message();
  for (const StackFrame& frame : StackFrames()) {
    out += fmt::format("\n{}\n\t{}:{}", frame.function.empty() ? "?" : frame.function,
                       frame.file.empty() ? "?" : frame.file, frame.line);
  }
  return out;
}

[[gnu::noinline]] Error MakeError(std::string message, std::vector<Error> causes,
                                  bool capture_stack) {
  auto node = std::make_shared<Error::Node>();
  node->message = std::move(message);
  node->causes = std::move(causes);
  if (capture_stack) node->stack = CaptureStack(kFramesToMakeError);
  return Error(std::move(node));
}

[[gnu::noinline]] Error MakeTyped(std::string message, std::shared_ptr<const void> payload,
                                  std::type_index type) {
  auto node = std::make_shared<Error::Node>();
  node->message = std::move(message);
  node->stack = CaptureStack(kFramesToMakeError);
  node->payload = std::move(payload);
  node->payload_type = type;
  return Error(std::move(node));
}

[[gnu::noinline]] Error New(std::string_view text) { return MakeError(std::string(text), {}, true); }

[[gnu::noinline]] Error Wrap(const Error& err, std::string_view prefix) {
  if (!err) return err;
  auto node = std::make_shared<Error::Node>();
  node->message = fmt::format("{}: {}", prefix, err.Message());
  node->causes = {err};
  // The stack shows where the innermost error was made.
  node->stack = err.node_->stack ? err.node_->stack : CaptureStack(kFramesToWrap);
  return Error(std::move(node));
}

[[gnu::noinline]] Error Join(const std::vector<Error>& errs) {
  std::vector<Error> present;
  for (const Error& err : errs) {
    if (err) present.push_back(err);
  }
  if (present.empty()) return Error();
  if (present.size() == 1) return present.front();
  std::string message;
  for (const Error& err : present) {
    if (!message.empty()) message += '\n';
    message += err.Message();
  }
  return MakeError(std::move(message), std::move(present), true);
}

bool Is(const Error& err, const Error& target) {
  if (err == target) return true;
  for (const Error& cause : err.Causes()) {
    if (Is(cause, target)) return true;
  }
  return false;
}

const void* FindPayload(const Error& err, std::type_index type) {
  if (!err) return nullptr;
  if (err.node_->payload && err.node_->payload_type == type) return err.node_->payload.get();
  for (const Error& cause : err.node_->causes) {
    if (const void* found = FindPayload(cause, type)) return found;
  }
  return nullptr;
}

std::ostream& operator<<(std::ostream& out, const Error& err) { return out << err.Message(); }

}  // namespace zendor::kit::errors

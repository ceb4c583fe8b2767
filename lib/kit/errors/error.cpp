/*
 * Implements Error as a pointer to a shared, reference-counted Node that holds the message, the
 * causes and an optional typed payload. A copy raises the count, and the last release deletes the
 * node. Nothing but the count changes once MakeError or MakeTyped has filled a node, so copies in
 * different threads read it without a lock. Wrap, Join and Errorf build new nodes whose causes
 * hold the inner errors, and Is and FindPayload walk that tree depth first. A null node means no
 * error; Message and Causes then return shared static values.
 */
#include "lib/kit/errors/error.h"

#include <atomic>
#include <memory>
#include <ostream>

namespace zendor::kit::errors {

namespace {

// These are returned by reference for the null Error, so they must outlive every caller.
const std::string kNilText = "<nil>";
const std::vector<Error> kNoCauses;

}  // namespace

struct Error::Node {
  // The count is mutable so that it can change through the const Node pointer Error holds; it
  // starts at 1 for the Error that the maker returns.
  mutable std::atomic<int> references{1};
  std::string message;
  std::vector<Error> causes;
  std::unique_ptr<const detail::Payload> payload;
  const std::type_info* payload_type = nullptr;
};

namespace {

const Error::Node* Retain(const Error::Node* node) {
  // A relaxed increment is enough because the caller already holds a reference that keeps the node
  // alive.
  if (node != nullptr) node->references.fetch_add(1, std::memory_order_relaxed);
  return node;
}

void Release(const Error::Node* node) {
  // acq_rel orders every earlier use of the node by other threads before the delete, which runs in
  // whichever thread drops the count from 1 to 0.
  if (node != nullptr && node->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete node;
  }
}

}  // namespace

Error::Error(const Error& other) : node_(Retain(other.node_)) {}

Error& Error::operator=(const Error& other) {
  // Retaining the new node before releasing the old one keeps self-assignment from deleting a live
  // node: for a = a the count goes from 1 to 2 and back to 1.
  const Node* previous = std::exchange(node_, Retain(other.node_));
  Release(previous);
  return *this;
}

Error& Error::operator=(Error&& other) noexcept {
  // Without the check, a self-move would take the node back into node_ and then release it,
  // leaving node_ dangling.
  if (this != &other) Release(std::exchange(node_, std::exchange(other.node_, nullptr)));
  return *this;
}

Error::~Error() { Release(node_); }

const std::string& Error::Message() const { return node_ ? node_->message : kNilText; }

const std::vector<Error>& Error::Causes() const { return node_ ? node_->causes : kNoCauses; }

Error MakeError(std::string message, std::vector<Error> causes) {
  auto* node = new Error::Node;
  node->message = std::move(message);
  node->causes = std::move(causes);
  return Error(node);
}

Error MakeTyped(std::string message, detail::Payload* payload, const std::type_info& type) {
  // The payload is owned at once, so it is deleted even if allocating the Node throws.
  std::unique_ptr<const detail::Payload> owned(payload);
  auto* node = new Error::Node;
  node->message = std::move(message);
  node->payload = std::move(owned);
  node->payload_type = &type;
  return Error(node);
}

Error New(std::string_view text) { return MakeError(std::string(text), {}); }

// The heap Error is never deleted, so its node's count never reaches zero and the returned
// reference stays valid during static destruction.
const Error& Sentinel(std::string_view text) { return *new Error(New(text)); }

// Returning err itself keeps its node pointer, so Is still matches it.
Error New(const Error& err) { return err ? err : New(kNilText); }

Error Wrap(const Error& err, std::string_view prefix) {
  if (!err) return err;
  std::string message;
  message.reserve(prefix.size() + 2 + err.Message().size());
  message.append(prefix).append(": ").append(err.Message());
  return MakeError(std::move(message), {err});
}

Error Join(const std::vector<Error>& errs) {
  std::vector<Error> present;
  for (const Error& err : errs) {
    if (err) present.push_back(err);
  }
  if (present.empty()) return Error();
  // A single survivor is returned as it is, keeping its identity instead of being wrapped in a new
  // node.
  if (present.size() == 1) return present.front();
  std::string message;
  for (const Error& err : present) {
    if (!message.empty()) message += '\n';
    message += err.Message();
  }
  return MakeError(std::move(message), std::move(present));
}

bool Is(const Error& err, const Error& target) {
  // This compares node pointers, so two errors with the same text that were made separately never
  // match.
  if (err == target) return true;
  for (const Error& cause : err.Causes()) {
    if (Is(cause, target)) return true;
  }
  return false;
}

const detail::Payload* FindPayload(const Error& err, const std::type_info& type) {
  if (!err) return nullptr;
  // type_info equality matches only the exact type T, not a base class of it.
  if (err.node_->payload && *err.node_->payload_type == type) return err.node_->payload.get();
  for (const Error& cause : err.node_->causes) {
    if (const detail::Payload* found = FindPayload(cause, type)) return found;
  }
  return nullptr;
}

std::ostream& operator<<(std::ostream& out, const Error& err) { return out << err.Message(); }

}  // namespace zendor::kit::errors

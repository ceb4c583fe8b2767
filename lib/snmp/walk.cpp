#include <algorithm>
#include <optional>
#include <string_view>

#include "lib/kit/runtime/task.h"
#include "lib/snmp/client.h"
#include "lib/snmp/client_reply.h"
#include "lib/snmp/pdu_view.h"

namespace snmplib {

namespace {

bool IsException(Asn1BER type) {
  return type == Asn1BER::EndOfMibView || type == Asn1BER::NoSuchObject ||
         type == Asn1BER::NoSuchInstance;
}

// Whether name lies strictly under root.
bool Under(const Oid& name, const Oid& root) {
  return name.Size() > root.Size() && std::equal(root.begin(), root.end(), name.begin());
}

bool Less(const Oid& a, const Oid& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

// Tasks are made in statements of their own: g++ 12 mishandles temporaries
// inside a co_await expression. WalkWith keeps a reference to its function,
// which must outlive the task. Walk and BulkWalk hand on one Variable, filled
// again for each binding, so that its text keeps its storage.
runtime::Task<errors::Error> Client::WalkVariables(PduType type, std::string root, WalkFunc fn) {
  Variable variable;
  WalkViewFunc each = [&](const Binding& b) {
    AssignVariable(b, variable);
    return fn(variable);
  };
  auto walk = WalkWith(type, std::move(root), each);
  co_return co_await std::move(walk);
}

runtime::Task<errors::Error> Client::Walk(std::string root, WalkFunc fn) {
  auto walk = WalkVariables(PduType::GetNextRequest, std::move(root), std::move(fn));
  co_return co_await std::move(walk);
}

runtime::Task<errors::Error> Client::BulkWalk(std::string root, WalkFunc fn) {
  auto walk = WalkVariables(PduType::GetBulkRequest, std::move(root), std::move(fn));
  co_return co_await std::move(walk);
}

runtime::Task<errors::Error> Client::WalkView(std::string root, WalkViewFunc fn) {
  auto walk = WalkWith(PduType::GetNextRequest, std::move(root), fn);
  co_return co_await std::move(walk);
}

runtime::Task<errors::Error> Client::BulkWalkView(std::string root, WalkViewFunc fn) {
  auto walk = WalkWith(PduType::GetBulkRequest, std::move(root), fn);
  co_return co_await std::move(walk);
}

runtime::Task<errors::Result<std::vector<Variable>>> Client::WalkAll(std::string root) {
  std::vector<Variable> out;
  auto walk = Walk(std::move(root), [&](const Variable& v) {
    out.push_back(v);
    return errors::Error{};
  });
  auto err = co_await std::move(walk);
  if (err) co_return tl::unexpected(err);
  co_return out;
}

runtime::Task<errors::Result<std::vector<Variable>>> Client::BulkWalkAll(std::string root) {
  std::vector<Variable> out;
  auto walk = BulkWalk(std::move(root), [&](const Variable& v) {
    out.push_back(v);
    return errors::Error{};
  });
  auto err = co_await std::move(walk);
  if (err) co_return tl::unexpected(err);
  co_return out;
}

runtime::Task<errors::Error> Client::WalkWith(PduType type, std::string root,
                                              const WalkViewFunc& fn) {
  if (!root.starts_with('.')) root.insert(root.begin(), '.');
  // Names from agents are decoded, so written canonically: under a root written
  // otherwise (leading zeros, empty arcs) no name lies.
  std::optional<Oid> subtree = Oid::Parse(root);
  if (subtree && subtree->String() != root) subtree.reset();
  std::string requested = root;
  Oid last;
  if (subtree) last = *subtree;
  const auto started = clock_.Now();
  std::size_t walked = 0;
  // One reply for the whole walk: each answer decodes into the last one's storage.
  Reply reply;
  for (bool first = true;; first = false) {
    auto request = RequestInto(type, requested, reply);
    auto failed = co_await std::move(request);
    if (failed) co_return failed;
    const PduView& response = reply.Message.Pdu;
    if (response.ErrorStatus >= 1 && response.ErrorStatus <= 18) co_return errors::Error{};
    if (response.ErrorStatus != 0) {
      co_return errors::Errorf("walk of {}: {}", root, ErrorStatusName(response.ErrorStatus));
    }
    if (response.Bindings.empty()) co_return errors::Error{};
    for (const Binding& b : response.Bindings) {
      if (IsException(b.Type)) co_return errors::Error{};
      if (!subtree || !Under(b.Name, *subtree)) {
        if (!first || &b != &response.Bindings.front()) co_return errors::Error{};
        // Walking a scalar: the agent's next name is already past it.
        Reply scalar;
        auto get = RequestInto(PduType::GetRequest, root, scalar);
        auto got = co_await std::move(get);
        if (got) co_return got;
        if (scalar.Message.Pdu.ErrorStatus != 0) co_return errors::Error{};
        for (const Binding& s : scalar.Message.Pdu.Bindings) {
          if (s.Type == Asn1BER::NoSuchInstance) continue;
          if (auto err = fn(s)) co_return err;
        }
        co_return errors::Error{};
      }
      // Names must grow, or an agent could keep a walk going forever.
      if (!Less(last, b.Name)) co_return errors::Errorf("OID not increasing: {}", b.Name.String());
      if (++walked > MaxWalkVariables) {
        co_return errors::Errorf("walk of {}: more than {} variables", root, MaxWalkVariables);
      }
      if (clock_.Now() - started > MaxWalkDuration) {
        co_return errors::Errorf(
            "walk of {}: longer than {}s", root,
            std::chrono::duration_cast<std::chrono::seconds>(MaxWalkDuration).count());
      }
      if (auto err = fn(b)) co_return err;
      last = b.Name;
    }
    requested = last.String();
  }
}

}  // namespace snmplib

#include <string_view>

#include "lib/snmp/client.h"

namespace snmplib {

namespace {

constexpr std::uint32_t kDefaultWalkRepetitions = 50;

// Numeric order of dotted OIDs: negative, zero or positive.
int CompareOids(std::string_view a, std::string_view b) {
  auto next = [](std::string_view& s) {
    while (!s.empty() && s.front() == '.') s.remove_prefix(1);
    std::size_t end = s.find('.');
    std::string_view arc = s.substr(0, end);
    s.remove_prefix(arc.size());
    while (arc.size() > 1 && arc.front() == '0') arc.remove_prefix(1);
    return arc;
  };
  for (;;) {
    std::string_view x = next(a);
    std::string_view y = next(b);
    if (x.empty() || y.empty()) return x.empty() ? (y.empty() ? 0 : -1) : 1;
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    if (int c = x.compare(y); c != 0) return c;
  }
}

bool IsException(Asn1BER type) {
  return type == Asn1BER::EndOfMibView || type == Asn1BER::NoSuchObject ||
         type == Asn1BER::NoSuchInstance;
}

}  // namespace

// Tasks are made in statements of their own: g++ 12 mishandles temporaries
// inside a co_await expression.
runtime::Task<errors::Error> Client::Walk(std::string root, WalkFunc fn) {
  auto walk = WalkWith(PduType::GetNextRequest, std::move(root), fn);
  co_return co_await std::move(walk);
}

runtime::Task<errors::Error> Client::BulkWalk(std::string root, WalkFunc fn) {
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

runtime::Task<errors::Error> Client::WalkWith(PduType type, std::string root, const WalkFunc& fn) {
  if (!root.starts_with('.')) root.insert(root.begin(), '.');
  const std::string prefix = root + ".";
  std::string requested = root;
  for (bool first = true;; first = false) {
    std::vector<std::string> names{requested};
    errors::Result<Pdu> response;
    if (type == PduType::GetBulkRequest) {
      auto non_repeaters = static_cast<std::uint8_t>(std::clamp(NonRepeaters, 0, 255));
      std::uint32_t repetitions = MaxRepetitions != 0 ? MaxRepetitions : kDefaultWalkRepetitions;
      auto request = GetBulk(std::move(names), non_repeaters, repetitions);
      response = co_await std::move(request);
    } else {
      auto request = GetNext(std::move(names));
      response = co_await std::move(request);
    }
    if (!response) co_return response.error();
    if (response->ErrorStatus >= 1 && response->ErrorStatus <= 18) co_return errors::Error{};
    if (response->ErrorStatus != 0) {
      co_return errors::Errorf("walk of {}: {}", root, ErrorStatusName(response->ErrorStatus));
    }
    if (response->Variables.empty()) co_return errors::Error{};
    std::string last = requested;
    for (const Variable& v : response->Variables) {
      if (IsException(v.Type)) co_return errors::Error{};
      if (!v.Name.starts_with(prefix)) {
        if (!first || &v != &response->Variables.front()) co_return errors::Error{};
        // Walking a scalar: the agent's next name is already past it.
        std::vector<std::string> scalar_name{root};
        auto get = Get(std::move(scalar_name));
        auto scalar = co_await std::move(get);
        if (!scalar) co_return scalar.error();
        if (scalar->ErrorStatus != 0) co_return errors::Error{};
        for (const Variable& s : scalar->Variables) {
          if (s.Type == Asn1BER::NoSuchInstance) continue;
          if (auto err = fn(s)) co_return err;
        }
        co_return errors::Error{};
      }
      // Names must grow, or an agent could keep a walk going forever.
      if (CompareOids(v.Name, last) <= 0) co_return errors::Errorf("OID not increasing: {}", v.Name);
      if (auto err = fn(v)) co_return err;
      last = v.Name;
    }
    requested = last;
  }
}

}  // namespace snmplib

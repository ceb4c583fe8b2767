/*
 * Keeps each recorded variable as a packed record in one byte buffer and decodes its name and
 * value only when asked. Add writes, in this order, the key, an optional name, an optional
 * variation index and the value, and pushes an Entry with the record's offset, tag and form byte.
 * Finish sorts the entries by key, so Find can binary search them. Serve, Name and NameStartsWith
 * read from an entry's offset in the same fixed order, so the writer and the readers must agree on
 * it and on each alternative's encoding.
 */
#include "common/parsed_oid.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "common/oid_key.h"
#include "lib/kit/varint/varint.h"

namespace zendor::common {

namespace errors = kit::errors;
using snmplib::VariableValue;

// A record in the buffer: the key's size (a varint) and the key; when named,
// the name's size and the name; when varied, the variation's index; then the
// value in the form its alternative takes (varints for integers, the bytes of
// floats, size and bytes of texts).
namespace {

// The low three bits of form hold value.index(), so at most eight alternatives fit, which the
// static_assert checks.
constexpr std::uint8_t kHeldMask = 0x07;
constexpr std::uint8_t kNamed = 0x08;
constexpr std::uint8_t kVaried = 0x10;
static_assert(std::variant_size_v<VariableValue> <= kHeldMask + 1);

// The returned view points into bytes, and pos moves past the sized bytes.
std::string_view GetSized(const std::string& bytes, std::size_t& pos) {
  std::size_t size = kit::varint::Get(bytes, pos);
  std::string_view sized(bytes.data() + pos, size);
  pos += size;
  return sized;
}

// Small negative numbers stay short.
std::uint64_t ZigZag(std::int64_t value) {
  // value >> 63 is all ones for negatives. So -1 maps to 1, 1 to 2 and -2 to 3: small magnitudes
  // of either sign become small unsigned values.
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

std::int64_t UnZigZag(std::uint64_t value) {
  // Reverses ZigZag, e.g. 3: (3 >> 1) ^ -1 = 1 ^ -1 = -2.
  return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

// bool is tested before is_integral, since bool is itself integral. Unsigned integers go out as
// plain varints and floats as their raw bytes. Alternatives matching no branch, such as the empty
// one, write nothing.
void PutValue(std::string& out, const VariableValue& value) {
  std::visit(
      [&out](const auto& held) {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, bool>) {
          out.push_back(held ? 1 : 0);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          kit::varint::Append(out, ZigZag(held));
        } else if constexpr (std::is_integral_v<T>) {
          kit::varint::Append(out, held);
        } else if constexpr (std::is_floating_point_v<T>) {
          char raw[sizeof(T)];
          std::memcpy(raw, &held, sizeof(T));
          out.append(raw, sizeof(T));
        } else if constexpr (std::is_same_v<T, std::string>) {
          kit::varint::Append(out, held.size());
          out.append(held);
        }
      },
      value);
}

// Mirrors PutValue branch by branch. An alternative that wrote no bytes is rebuilt as T{} without
// moving pos.
template <class T>
T GetHeld(const std::string& bytes, std::size_t& pos) {
  if constexpr (std::is_same_v<T, bool>) {
    return bytes[pos++] != 0;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return UnZigZag(kit::varint::Get(bytes, pos));
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(kit::varint::Get(bytes, pos));
  } else if constexpr (std::is_floating_point_v<T>) {
    T held;
    std::memcpy(&held, bytes.data() + pos, sizeof(T));
    pos += sizeof(T);
    return held;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return std::string(GetSized(bytes, pos));
  } else {
    return T{};
  }
}

// The fold tries every index and emplaces only the one equal to held, reading its bytes at pos.
template <std::size_t... I>
VariableValue GetValue(const std::string& bytes, std::size_t& pos, std::size_t held,
                       std::index_sequence<I...>) {
  VariableValue value;
  ((held == I ? (void)value.emplace<I>(GetHeld<std::variant_alternative_t<I, VariableValue>>(bytes, pos))
              : void()),
   ...);
  return value;
}

}  // namespace

// Goes through Serve, so for a varied record each call advances the variation.
snmplib::Variable ParsedOID::PDU() const {
  snmplib::Variable served;
  records_->Serve(index_, served);
  return served;
}

void ParsedOID::PDUInto(snmplib::Variable& served) const { records_->Serve(index_, served); }

// Reads only the key and name, never the value, so variations are not advanced.
std::string ParsedOID::GetPDUName() const { return records_->Name(index_); }

bool ParsedOID::PDUNameStartsWith(std::string_view prefix) const {
  return records_->NameStartsWith(index_, prefix);
}

snmplib::Asn1BER ParsedOID::GetPDUType() const { return records_->entries_[index_].type; }

std::string_view ParsedOIDs::Key(const Entry& entry) const {
  std::size_t pos = entry.offset;
  return GetSized(bytes_, pos);
}

// Keys compare bytewise in numeric OID order, so lower_bound yields the first entry not below the
// OID. Among equal keys that is the first one added, and the index equals size() when every key is
// smaller.
ParsedOIDs::Position ParsedOIDs::Find(std::span<const std::int64_t> parts) const {
  const std::string key = OIDKey(parts);
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [this](const Entry& entry, const std::string& wanted) {
                               return Key(entry) < wanted;
                             });
  return {static_cast<std::size_t>(it - entries_.begin()), it != entries_.end() && Key(*it) == key};
}

// A stored name is returned as is. Otherwise the text is rebuilt from the key.
std::string ParsedOIDs::Name(std::size_t index) const {
  const Entry& entry = entries_[index];
  std::size_t pos = entry.offset;
  std::string_view key = GetSized(bytes_, pos);
  if (entry.form & kNamed) return std::string(GetSized(bytes_, pos));
  return OIDKeyText(key);
}

bool ParsedOIDs::NameStartsWith(std::size_t index, std::string_view prefix) const {
  const Entry& entry = entries_[index];
  std::size_t pos = entry.offset;
  std::string_view key = GetSized(bytes_, pos);
  if (entry.form & kNamed) return GetSized(bytes_, pos).starts_with(prefix);
  return OIDKeyTextStartsWith(key, prefix);
}

// The variation index is written before the value, so it must be read before GetValue moves pos
// past the value. Vary receives the filled binding and its result replaces it.
void ParsedOIDs::Serve(std::size_t index, snmplib::Variable& served) const {
  const Entry& entry = entries_[index];
  std::size_t pos = entry.offset;
  std::string_view key = GetSized(bytes_, pos);
  if (entry.form & kNamed) {
    served.Name.assign(GetSized(bytes_, pos));
  } else {
    AssignOIDKeyText(served.Name, key);
  }
  served.Type = entry.type;
  NumericVariation* variation =
      entry.form & kVaried ? variations_[kit::varint::Get(bytes_, pos)].get() : nullptr;
  served.Value = GetValue(bytes_, pos, entry.form & kHeldMask,
                          std::make_index_sequence<std::variant_size_v<VariableValue>>());
  if (variation != nullptr) served = variation->Vary(std::move(served));
}

ParsedOIDs::Builder::Builder(std::size_t records, std::size_t bytes) {
  records_.entries_.reserve(records);
  records_.bytes_.reserve(bytes);
}

// The check runs before this record is appended, so the record's offset is at most the uint32
// maximum and fits Entry::offset.
errors::Error ParsedOIDs::Builder::Add(std::span<const std::int64_t> parts, std::string_view name,
                                       snmplib::Asn1BER type, const VariableValue& value,
                                       std::unique_ptr<NumericVariation> variation) {
  std::string& bytes = records_.bytes_;
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return errors::New("recording too large");
  }
  Entry entry{static_cast<std::uint32_t>(bytes.size()), type,
              static_cast<std::uint8_t>(value.index())};
  key_.clear();
  AppendOIDKey(key_, parts);
  kit::varint::Append(bytes, key_.size());
  bytes.append(key_);
  // Only names other than the plain text are kept. "1.3.1" for {1,3,1} costs no bytes, while
  // "1.3.01" is stored.
  if (!IsOIDText(name, parts)) {
    entry.form |= kNamed;
    kit::varint::Append(bytes, name.size());
    bytes.append(name);
  }
  if (variation != nullptr) {
    entry.form |= kVaried;
    // The index is the count of variations so far. Finish reorders only entries, so stored indexes
    // stay valid.
    kit::varint::Append(bytes, records_.variations_.size());
    records_.variations_.push_back(std::move(variation));
  }
  PutValue(bytes, value);
  records_.entries_.push_back(entry);
  return {};
}

// Only the entries move: record bytes keep their offsets. stable_sort keeps equal OIDs in the
// order they were added, and the builder is consumed by the rvalue qualifier.
ParsedOIDs ParsedOIDs::Builder::Finish() && {
  auto less = [this](const Entry& a, const Entry& b) {
    return records_.Key(a) < records_.Key(b);
  };
  // Recordings are usually written in order already.
  if (!std::is_sorted(records_.entries_.begin(), records_.entries_.end(), less)) {
    std::stable_sort(records_.entries_.begin(), records_.entries_.end(), less);
  }
  records_.bytes_.shrink_to_fit();
  records_.entries_.shrink_to_fit();
  records_.variations_.shrink_to_fit();
  return std::move(records_);
}

}  // namespace zendor::common

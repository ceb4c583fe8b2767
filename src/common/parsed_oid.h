#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/numeric_variation.h"
#include "lib/kit/errors/error.h"
#include "lib/snmp/types.h"

namespace zendor::common {

class ParsedOIDs;

// One recorded SNMP variable, seen through the recording that holds it and
// valid as long as that recording.
class ParsedOID {
 public:
  // The binding to serve: the recorded one, or the next varied one (which
  // advances the variation by one read).
  snmplib::Variable PDU() const;
  // The same binding into served, reusing the room of its name.
  void PDUInto(snmplib::Variable& served) const;

  // The OID text as recorded.
  std::string GetPDUName() const;
  // Whether that text starts with prefix; builds no text.
  bool PDUNameStartsWith(std::string_view prefix) const;
  snmplib::Asn1BER GetPDUType() const;

 private:
  friend class ParsedOIDs;
  ParsedOID(const ParsedOIDs& records, std::size_t index) : records_(&records), index_(index) {}

  const ParsedOIDs* records_;
  std::size_t index_;
};

// The recorded variables of one file in numeric OID order, held in one byte
// buffer (each an OID key, its value and, rarely, its name text) with a small
// index entry per variable. Names and values are built only when served. Never
// changed after it is built, except for the running state of its variations.
class ParsedOIDs {
 public:
  class Builder;
  class Iterator;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  ParsedOID operator[](std::size_t index) const { return {*this, index}; }
  Iterator begin() const;
  Iterator end() const;

  struct Position {
    std::size_t index = 0;  // first record not below the OID
    bool exact = false;
  };
  // Where the OID of these parts is, or would be, in the order.
  Position Find(std::span<const std::int64_t> parts) const;

 private:
  friend class ParsedOID;

  struct Entry {
    std::uint32_t offset;  // of the record in bytes_
    snmplib::Asn1BER type;
    std::uint8_t form;  // the held alternative and the flags of what follows the value
  };

  std::string_view Key(const Entry& entry) const;
  void Serve(std::size_t index, snmplib::Variable& served) const;
  std::string Name(std::size_t index) const;
  bool NameStartsWith(std::size_t index, std::string_view prefix) const;

  std::string bytes_;
  std::vector<Entry> entries_;
  std::vector<std::unique_ptr<NumericVariation>> variations_;
};

class ParsedOIDs::Iterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = ParsedOID;
  using difference_type = std::ptrdiff_t;

  Iterator(const ParsedOIDs& records, std::size_t index) : records_(&records), index_(index) {}
  ParsedOID operator*() const { return (*records_)[index_]; }
  Iterator& operator++() {
    ++index_;
    return *this;
  }
  bool operator==(const Iterator& other) const { return index_ == other.index_; }

 private:
  const ParsedOIDs* records_;
  std::size_t index_;
};

inline ParsedOIDs::Iterator ParsedOIDs::begin() const { return {*this, 0}; }
inline ParsedOIDs::Iterator ParsedOIDs::end() const { return {*this, size()}; }

// Collects records in any order; Finish puts them in numeric OID order,
// records of equal OIDs in the order they were added.
class ParsedOIDs::Builder {
 public:
  // Room for about this many records of this many bytes in all.
  Builder(std::size_t records, std::size_t bytes);

  // One record: its OID parts, its name text (kept only when it is not the
  // plain text of the parts) and its binding's tag and value. Fails only when
  // the recording outgrows 4 GiB.
  kit::errors::Error Add(std::span<const std::int64_t> parts, std::string_view name,
                         snmplib::Asn1BER type, const snmplib::VariableValue& value,
                         std::unique_ptr<NumericVariation> variation);

  ParsedOIDs Finish() &&;

 private:
  ParsedOIDs records_;
  std::string key_;  // the key being added, kept to reuse its room
};

}  // namespace zendor::common

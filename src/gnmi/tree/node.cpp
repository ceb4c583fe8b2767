/*
 * Holds the latest telemetry as a tree: Objects map field names to child nodes, Arrays hold list
 * entries keyed by their rendered Name, and Values are leaves with a value, a collection time, a
 * publication and a stream. Update walks a path of Names from the root, creating nodes or
 * replacing nodes of the wrong kind; Select walks names into a ScriptValueBuilder and returns the
 * newest publication beneath. Per stream, Expire first marks standing leaves stale, then DropStale
 * removes stale leaves and any Objects or Arrays left empty.
 */
#include "gnmi/tree/node.h"

#include <algorithm>

#include "lib/kit/gotext/time.h"

namespace zendor::gnmi::tree {

// index_ holds each key's position in entries_, so a lookup is one hash or tree search plus an
// index.
Node* Map::Get(const std::string& text) const {
  auto it = index_.find(text);
  return it == index_.end() ? nullptr : entries_[it->second].second.get();
}

void Map::RemoveIf(const std::function<bool(Node&)>& drop) {
  std::erase_if(entries_, [&](const auto& entry) { return drop(*entry.second); });
  // Erasing shifts the positions, so the index is rebuilt from scratch.
  index_.clear();
  for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
}

void Map::Set(const std::string& text, std::unique_ptr<Node> node) {
  // try_emplace records the next position only for a new key; an existing key keeps its slot, and
  // only its node is replaced.
  auto [it, inserted] = index_.try_emplace(text, entries_.size());
  if (inserted) {
    entries_.emplace_back(text, std::move(node));
  } else {
    entries_[it->second].second = std::move(node);
  }
}

Publication Object::Select(std::span<const Name> names, bool collection_time,
                           scriptvalue::ScriptValueBuilder& out) const {
  // With no names left, the whole object is written as a dict, and the newest child publication is
  // returned, or 0 if there are no fields.
  if (names.empty()) {
    Publication newest = 0;
    out.BeginDict();
    for (const auto& [name, child] : fields_) {
      out.Key(name);
      newest = std::max(newest, child->Select({}, collection_time, out));
    }
    // A list entry shows its keys beside its fields.
    for (const auto& [key, value] : key_) {
      out.Key(key);
      out.String(value);
    }
    out.EndDict();
    return newest;
  }
  const Name& head = names.front();
  auto it = fields_.find(head.Name);
  // A missing field writes None and reports publication 0.
  if (it == fields_.end()) {
    out.None();
    return 0;
  }
  const Node* next = it->second.get();
  // A keyed name picks one entry of an Array by its rendered text, such as "interface[name=eth0]";
  // a non-Array field or an unknown entry gives None.
  if (!head.Key.empty()) {
    const auto* array = dynamic_cast<const Array*>(next);
    next = array == nullptr ? nullptr : array->Item(head.String());
    if (next == nullptr) {
      out.None();
      return 0;
    }
  }
  return next->Select(names.subspan(1), collection_time, out);
}

void Object::Update(std::span<const Name> path, PlainValue value, CollectionTime time,
                    Publication publication, Stream stream) {
  const Name& head = path.front();
  // operator[] makes an empty slot for a new field, which the branches below fill.
  std::unique_ptr<Node>& child = fields_[head.Name];
  if (path.size() == 1) {
    // An existing leaf is updated in place; any other node here is replaced by a new leaf,
    // dropping its subtree.
    if (auto* leaf = dynamic_cast<tree::Value*>(child.get())) {
      leaf->Update(path, std::move(value), time, publication, stream);
    } else {
      child = std::make_unique<tree::Value>(std::move(value), time, publication, stream);
    }
    return;
  }
  // The keyed head is passed on unchanged: Array::Update reads it to pick the entry and strips it
  // itself.
  if (!head.Key.empty()) {
    if (dynamic_cast<Array*>(child.get()) == nullptr) child = std::make_unique<Array>();
    child->Update(path, std::move(value), time, publication, stream);
    return;
  }
  if (dynamic_cast<Object*>(child.get()) == nullptr) {
    child = std::make_unique<Object>();
  }
  child->Update(path.subspan(1), std::move(value), time, publication, stream);
}

std::size_t Object::Expire(Stream stream) {
  std::size_t expired = 0;
  for (const auto& [name, child] : fields_) expired += child->Expire(stream);
  return expired;
}

bool Object::DropStale(Stream stream) {
  // A child that reports itself empty after dropping is erased, so emptiness passes up to the
  // parents.
  std::erase_if(fields_, [&](const auto& field) { return field.second->DropStale(stream); });
  return fields_.empty();
}

Publication Array::Select(std::span<const Name> names, bool collection_time,
                          scriptvalue::ScriptValueBuilder& out) const {
  Publication newest = 0;
  out.BeginList();
  // Every entry is selected with the same remaining names, so a path through a list without keys
  // gives one result per entry.
  for (const auto& [text, item] : items_) {
    newest = std::max(newest, item->Select(names, collection_time, out));
  }
  out.EndList();
  return newest;
}

void Array::Update(std::span<const Name> path, PlainValue value, CollectionTime time,
                   Publication publication, Stream stream) {
  const Name& head = path.front();
  std::string text = head.String();
  Node* item = items_.Get(text);
  if (item == nullptr) {
    // A new entry is built with the head's keys so Select can show them beside its fields.
    auto entry = std::make_unique<Object>(head.Key);
    item = entry.get();
    items_.Set(text, std::move(entry));
  }
  item->Update(path.subspan(1), std::move(value), time, publication, stream);
}

std::size_t Array::Expire(Stream stream) {
  std::size_t expired = 0;
  for (const auto& [text, item] : items_) expired += item->Expire(stream);
  return expired;
}

bool Array::DropStale(Stream stream) {
  items_.RemoveIf([&](Node& item) { return item.DropStale(stream); });
  return items_.begin() == items_.end();
}

Publication Value::Select(std::span<const Name>, bool collection_time,
                          scriptvalue::ScriptValueBuilder& out) const {
  // Without collection_time the bare value is written; with it, a struct holding the value and the
  // collection time as RFC 3339 UTC text in nanoseconds.
  if (!collection_time) {
    ToScript(value_, out);
    return publication_;
  }
  out.BeginStruct("struct");
  out.Key("value");
  ToScript(value_, out);
  out.Key("collection_time");
  out.String(kit::gotext::FormatRFC3339Nano(
      kit::gotext::InUTC(std::chrono::time_point_cast<std::chrono::nanoseconds>(time_))));
  out.EndStruct();
  return publication_;
}

void Value::Update(std::span<const Name>, PlainValue value, CollectionTime time,
                   Publication publication, Stream stream) {
  value_ = std::move(value);
  time_ = time;
  publication_ = publication;
  stream_ = stream;
}

std::size_t Value::Expire(Stream stream) {
  // Only a leaf of this stream whose publication equals kStanding is marked kStale and counted.
  if (stream_ != stream || publication_ != kStanding) return 0;
  publication_ = kStale;
  return 1;
}

// A leaf is dropped only after Expire has marked it, and only for its own stream.
bool Value::DropStale(Stream stream) { return stream_ == stream && publication_ == kStale; }

}  // namespace zendor::gnmi::tree

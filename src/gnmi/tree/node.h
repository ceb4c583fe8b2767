#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gnmi/tree/name.h"
#include "gnmi/tree/plain_value.h"
#include "gnmi/tree/publication.h"
#include "scriptvalue/builder.h"

namespace zendor::gnmi::tree {

using CollectionTime = std::chrono::system_clock::time_point;

// A node of the value tree. Not synchronised: the owner locks.
class Node {
 public:
  virtual ~Node() = default;

  // Writes the script form of what names select below this node; a path that
  // leads nowhere gives None. With collection_time every leaf becomes a struct
  // {value, collection_time}. Gives the highest publication among the leaves
  // written, 0 when none.
  virtual Publication Select(std::span<const Name> names, bool collection_time,
                      scriptvalue::ScriptValueBuilder& out) const = 0;

  // Stores value under path (one element or more), replacing nodes whose kind
  // no longer fits.
  virtual void Update(std::span<const Name> path, PlainValue value, CollectionTime time,
                      Publication publication, Stream stream) = 0;

  // Turns the kStanding values stream wrote below this node into kStale;
  // gives how many.
  virtual std::size_t Expire(Stream stream) = 0;

  // Removes the kStale values stream wrote below this node; true when
  // nothing is left of it.
  virtual bool DropStale(Stream stream) = 0;
};

// Nodes by text, in insertion order.
class Map {
 public:
  // The node under text, or null.
  Node* Get(const std::string& text) const;
  // Replaces the node of an existing text in its place, else appends.
  void Set(const std::string& text, std::unique_ptr<Node> node);
  // Removes the nodes for which drop is true, keeping the order of the rest.
  void RemoveIf(const std::function<bool(Node&)>& drop);

  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<std::pair<std::string, std::unique_ptr<Node>>> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

// A container, or one entry of a keyed list (then it holds the entry's keys).
// Children are kept by element name.
class Object : public Node {
 public:
  explicit Object(std::map<std::string, std::string> key = {}) : key_(std::move(key)) {}

  Publication Select(std::span<const Name> names, bool collection_time,
                     scriptvalue::ScriptValueBuilder& out) const override;
  void Update(std::span<const Name> path, PlainValue value, CollectionTime time,
              Publication publication, Stream stream) override;
  std::size_t Expire(Stream stream) override;
  bool DropStale(Stream stream) override;

 private:
  std::map<std::string, std::string> key_;
  std::map<std::string, std::unique_ptr<Node>> fields_;
};

// A keyed list; every item is an Object stored under Name::String() of the
// element that created it.
class Array : public Node {
 public:
  Publication Select(std::span<const Name> names, bool collection_time,
                     scriptvalue::ScriptValueBuilder& out) const override;
  void Update(std::span<const Name> path, PlainValue value, CollectionTime time,
              Publication publication, Stream stream) override;
  std::size_t Expire(Stream stream) override;
  bool DropStale(Stream stream) override;

  // The item under text, or null.
  const Node* Item(const std::string& text) const { return items_.Get(text); }

 private:
  Map items_;
};

// A leaf.
class Value : public Node {
 public:
  Value(PlainValue value, CollectionTime time, Publication publication, Stream stream)
      : value_(std::move(value)), time_(time), publication_(publication), stream_(stream) {}

  Publication Select(std::span<const Name> names, bool collection_time,
                     scriptvalue::ScriptValueBuilder& out) const override;
  void Update(std::span<const Name> path, PlainValue value, CollectionTime time,
              Publication publication, Stream stream) override;
  std::size_t Expire(Stream stream) override;
  bool DropStale(Stream stream) override;

 private:
  PlainValue value_;
  CollectionTime time_;
  Publication publication_;
  Stream stream_;
};

}  // namespace zendor::gnmi::tree

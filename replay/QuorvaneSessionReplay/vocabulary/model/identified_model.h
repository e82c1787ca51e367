#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/foundation/values/uuid.h"

namespace qvx::replay {

// The base of every stored replay record: an identifier, a fresh upper-case UUID text unless a
// record read back from the store replaces it with the stored one. Records compare, order and
// hash by their identifier alone, whatever their classes.
class IdentifiedModel {
 public:
  IdentifiedModel() : identifier_(platform::makeUUIDString()) {}
  virtual ~IdentifiedModel() = default;
  IdentifiedModel(const IdentifiedModel&) = delete;
  IdentifiedModel& operator=(const IdentifiedModel&) = delete;

  std::string identifier() const {
    std::lock_guard lock(identifierLock_);
    return identifier_;
  }
  void setIdentifier(std::string identifier) {
    std::lock_guard lock(identifierLock_);
    identifier_ = std::move(identifier);
  }

  friend bool operator==(const IdentifiedModel& a, const IdentifiedModel& b) {
    return &a == &b || a.identifier() == b.identifier();
  }
  friend std::strong_ordering operator<=>(const IdentifiedModel& a, const IdentifiedModel& b) {
    return a.identifier() <=> b.identifier();
  }

 private:
  mutable std::mutex identifierLock_;
  std::string identifier_;
};

struct IdentifiedModelHash {
  std::size_t operator()(const IdentifiedModel& model) const {
    return std::hash<std::string>{}(model.identifier());
  }
};

// A record's reference back to its owner (a session, a gesture event), held weakly so that it sees
// none once the owner is gone; read and set from any thread.
template <class Owner>
class OwnerReference {
 public:
  std::shared_ptr<Owner> get() const {
    std::lock_guard lock(lock_);
    return owner_.lock();
  }
  void set(const std::shared_ptr<Owner>& owner) {
    std::lock_guard lock(lock_);
    owner_ = owner;
  }

 private:
  mutable std::mutex lock_;
  std::weak_ptr<Owner> owner_;
};

// A set of records unique by identifier, keyed by the identifier a record had when it was added:
// adding one whose identifier is already there keeps the first. Records are listed in the order
// they were added. Not locked; its owner locks.
template <class Model>
class IdentifiedSet {
 public:
  // False when a record with that identifier is there already.
  bool insert(std::shared_ptr<Model> model) {
    if (!model) return false;
    std::string key = model->identifier();
    if (!keys_.insert(key).second) return false;
    items_.emplace_back(std::move(key), std::move(model));
    return true;
  }
  bool erase(const std::string& identifier) {
    if (keys_.erase(identifier) == 0) return false;
    std::erase_if(items_, [&](const auto& item) { return item.first == identifier; });
    return true;
  }
  bool contains(const std::string& identifier) const { return keys_.count(identifier) != 0; }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() {
    keys_.clear();
    items_.clear();
  }
  std::vector<std::shared_ptr<Model>> items() const {
    std::vector<std::shared_ptr<Model>> all;
    all.reserve(items_.size());
    for (const auto& item : items_) all.push_back(item.second);
    return all;
  }

 private:
  std::unordered_set<std::string> keys_;
  std::vector<std::pair<std::string, std::shared_ptr<Model>>> items_;
};

}  // namespace qvx::replay

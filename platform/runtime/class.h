#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "platform/runtime/imp.h"
#include "platform/runtime/object.h"
#include "platform/runtime/selector.h"

namespace platform {

class Class;
class Protocol;

// A method of a class: name, type encoding and (replaceable) implementation.
class Method {
 public:
  Sel name() const { return name_; }
  const std::string& typeEncoding() const { return types_; }
  Imp implementation() const { return imp_.load(std::memory_order_seq_cst); }
  Class* owner() const { return owner_; }

 private:
  friend class Class;
  friend struct RuntimeAccessImpl;
  Sel name_;
  std::string types_;
  std::atomic<Imp> imp_{nullptr};
  Class* owner_ = nullptr;
};

namespace rt {
struct CacheTable;
struct ClassDefinition;
}  // namespace rt

// A class object. Class objects are runtime objects themselves: their class (isa) is their
// metaclass, which holds the class methods; the root metaclass inherits from the root class, so a
// class object answers the root class's instance messages too. Classes are never destroyed.
class Class final : public Object {
 public:
  using Factory = std::function<Id()>;

  // class_getName: the runtime name ("UIViewController", "Module.Name", "_Private").
  const std::string& name() const { return name_; }
  // The printed type name: without module prefix, with generic arguments
  // ("HostingController<ContentView>").
  const std::string& typeName() const { return typeName_; }
  Class* superclass() const { return superclass_; }
  bool isMetaClass() const { return isMeta_; }
  // For a class: its metaclass. For a metaclass: the class it describes.
  Class* metaclass() const { return isMeta_ ? nullptr : isa(); }
  Class* instanceClass() const { return isMeta_ ? describes_ : const_cast<Class*>(this); }
  // The image (library path) the class came from; null for classes made at run time.
  const char* imageName() const { return image_ ? image_->c_str() : nullptr; }
  // Adopted protocol names (this class only).
  std::vector<std::string> protocolNames() const;

  bool isSubclassOf(const Class* other) const;

  // A new, uninitialised instance of this class (alloc). Send an initialiser next.
  Id allocInstance();

 private:
  friend struct RuntimeAccess;
  friend struct RuntimeAccessImpl;
  Class() = default;

  std::string name_;
  std::string typeName_;
  Class* superclass_ = nullptr;
  Class* describes_ = nullptr;  // metaclass: its class
  bool isMeta_ = false;
  std::optional<std::string> image_;
  std::vector<std::string> protocols_;
  Factory factory_;
  // Own methods; guarded by the runtime lock.
  std::unordered_map<const SelectorInfo*, Method*> methods_;
  std::vector<Method*> methodOrder_;
  // The classes (or metaclasses) whose superclass this is; guarded by the runtime lock. Classes
  // are never removed and never change their superclass, so the lists only grow.
  std::vector<Class*> subclasses_;
  // Lock-free lookup cache; flushed (replaced by the empty table) when methods change. A method
  // change flushes the caches of the changed class and of the classes below it only.
  std::atomic<rt::CacheTable*> cache_{nullptr};
  // +initialize state: 0 not yet, 1 running, 2 done.
  std::atomic<int> initState_{0};
  std::function<void(Class*)> load_;
};

namespace rt {

// One cached answer: the selector is stored last (release) and read first (acquire), so a reader
// that finds it sees the rest. Beside the implementation it keeps what a typed send needs to call it
// (its type key and entry), so a hit calls without reading the implementation itself. A slot is
// filled once and never changed; it fills half a cache line, so no slot straddles two.
struct alignas(32) CacheSlot {
  std::atomic<const SelectorInfo*> sel{nullptr};
  std::atomic<const std::type_info*> typeKey{nullptr};  // null for the forwarding entry
  std::atomic<ImpBody::Entry> entry{nullptr};
  std::atomic<Imp> imp{nullptr};  // the forwarding entry: the class does not implement it
};

// A class's lookup cache: an open-addressing table, its slots right behind it in one block.
// Readers take it with one acquire load of the class's pointer and probe it without a lock; slots
// are only ever added (one filler at a time) until the class's methods change, which swaps in the
// empty table. Replaced tables stay allocated for readers that may still hold them.
struct alignas(CacheSlot) CacheTable {
  // A table of `capacity` empty slots (a power of two), never freed.
  static CacheTable* make(std::uint32_t capacity);

  CacheSlot* slots() { return reinterpret_cast<CacheSlot*>(this + 1); }
  const CacheSlot* slots() const { return reinterpret_cast<const CacheSlot*>(this + 1); }

  // The slot holding `sel`, or null when the selector is not cached.
  const CacheSlot* find(const SelectorInfo* sel) const {
    const std::uint32_t i = sel->hash & mask;
    const SelectorInfo* cached = slots()[i].sel.load(std::memory_order_acquire);
    if (cached == sel) [[likely]]
      return &slots()[i];
    return cached == nullptr ? nullptr : findAfter(sel, i);
  }
  // The probe past a slot taken by another selector (a table always has a free slot).
  const CacheSlot* findAfter(const SelectorInfo* sel, std::uint32_t taken) const {
    for (std::uint32_t i = (taken + 1) & mask; i != taken; i = (i + 1) & mask) {
      const SelectorInfo* cached = slots()[i].sel.load(std::memory_order_acquire);
      if (cached == sel) return &slots()[i];
      if (cached == nullptr) return nullptr;
    }
    return nullptr;
  }

  std::uint32_t mask = 0;
  std::uint32_t count = 0;  // filled slots; changed by the filler only

 private:
  explicit CacheTable(std::uint32_t capacity) : mask(capacity - 1) {}
};

// Slow path: resolves under the runtime lock, runs +initialize, fills the cache.
Imp lookupImpSlow(Class* cls, Sel sel);

}  // namespace rt

struct RuntimeAccess {
  static const rt::CacheTable* cache(const Class* cls) {
    return cls->cache_.load(std::memory_order_acquire);
  }
};

namespace rt {

// The implementation a send of `sel` to an instance of `cls` runs; the forwarding entry when the
// class chain has no method (check isForwarding()), null for the null selector. A change of methods
// completes under the runtime lock before it swaps the caches it affects, so a send either finds
// the state before the change in a cache taken earlier, or misses and resolves under that lock.
inline Imp lookupImp(Class* cls, Sel sel) {
  if (sel.isNull()) [[unlikely]]
    return nullptr;  // no method answers the null selector
  if (const CacheSlot* slot = RuntimeAccess::cache(cls)->find(sel.info())) [[likely]]
    return slot->imp.load(std::memory_order_relaxed);
  return lookupImpSlow(cls, sel);
}

}  // namespace rt
}  // namespace platform

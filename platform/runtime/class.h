#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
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
  // Lock-free lookup cache; flushed (replaced) when methods are added.
  std::atomic<rt::CacheTable*> cache_{nullptr};
  // +initialize state: 0 not yet, 1 running, 2 done.
  std::atomic<int> initState_{0};
  std::function<void(Class*)> load_;
};

namespace rt {

struct CacheEntry {
  const SelectorInfo* sel;
  Imp imp;  // null: the class does not implement the selector
};

struct CacheTable {
  explicit CacheTable(std::uint32_t capacity);
  std::uint32_t mask;
  std::atomic<std::uint32_t> count{0};
  std::unique_ptr<std::atomic<const CacheEntry*>[]> slots;

  const CacheEntry* find(const SelectorInfo* sel) const {
    std::uint32_t i = sel->hash & mask;
    for (std::uint32_t n = 0; n <= mask; ++n) {
      const CacheEntry* e = slots[i].load(std::memory_order_acquire);
      if (e == nullptr) return nullptr;
      if (e->sel == sel) return e;
      i = (i + 1) & mask;
    }
    return nullptr;
  }
};

// Sequence counter bumped (odd while in progress) around every change of methods, so a lookup
// never sees a half-done exchange.
inline std::atomic<std::uint64_t> gMutationSequence{0};
void waitForMutation();

// Slow path: resolves under the runtime lock, runs +initialize, fills the cache.
Imp lookupImpSlow(Class* cls, Sel sel);

}  // namespace rt

struct RuntimeAccess {
  static const rt::CacheTable* cache(const Class* cls) {
    return cls->cache_.load(std::memory_order_acquire);
  }
};

namespace rt {

// The implementation a send of `sel` to an instance of `cls` runs; null when the class chain has
// no method (the forwarding entry may be returned; check isForwarding()).
inline Imp lookupImp(Class* cls, Sel sel) {
  if (sel.isNull()) [[unlikely]]
    return nullptr;  // no method answers the null selector
  auto& seq = gMutationSequence;
  for (;;) {
    std::uint64_t s = seq.load(std::memory_order_seq_cst);
    if (s & 1) {
      waitForMutation();
      continue;
    }
    const CacheEntry* e = RuntimeAccess::cache(cls)->find(sel.info());
    if (e == nullptr) return lookupImpSlow(cls, sel);
    Imp imp = e->imp;
    if (seq.load(std::memory_order_seq_cst) == s) return imp;
  }
}

}  // namespace rt
}  // namespace platform

/*
 * Keeps the process-wide registry of runtime classes and finds the implementation a class gives
 * for a selector. registerClass builds a class and its metaclass under the exclusive lock, then
 * runs +load with the lock released. lookupSlow answers cache misses: it runs +initialize if
 * needed, walks the superclass chain under the shared lock and caches the result. Functions that
 * change methods take the exclusive lock, edit the method and flush the caches of the class and
 * its descendants. Caches are read without a lock, so replaced tables are retired, not freed.
 */
#include "platform/runtime/class.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>
#include <condition_variable>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "platform/foundation/system/bundle.h"
#include "platform/runtime/exception.h"
#include "platform/runtime/protocol.h"
#include "platform/runtime/runtime_functions.h"

namespace platform {
namespace {

// Locks nest in the order `lock`, `fillLock`, `retiredLock`. `initLock` is never held while `lock`
// is taken or while +initialize runs.
struct RuntimeState {
  std::shared_mutex lock;  // class structure: registry, method tables
  std::unordered_map<std::string, Class*> byName;
  std::vector<Class*> all;  // classes and metaclasses
  std::vector<std::shared_ptr<Class>> owners;
  std::mutex retiredLock;
  std::vector<rt::CacheTable*> retired;  // replaced caches, kept for lock-free readers
  std::mutex fillLock;                   // one cache filler at a time (under the shared lock)
  std::mutex impLock;
  std::vector<ImpBody*> imps;
  std::mutex initLock;
  std::condition_variable initDone;
  std::unordered_map<const Class*, std::thread::id> initializing;
  // One shared table that stays empty: a class points here until its first answer is cached, and
  // again after a flush. Nothing may be inserted into it.
  rt::CacheTable* empty = rt::CacheTable::make(1);
  std::atomic<std::uint64_t> registered{0};  // classes in `byName`
};

RuntimeState& state() {
  // Never destroyed: classes, methods and implementations live for the whole process.
  static RuntimeState* s = new RuntimeState;
  return *s;
}

// Exclusive structural change. A change swaps the caches it affects for the empty table before
// the lock is released; lock-free readers either use a cache taken before the change or miss and
// resolve under the lock once the change is complete.
class MutationScope {
 public:
  MutationScope() : lock_(state().lock) {}

 private:
  std::unique_lock<std::shared_mutex> lock_;
};

// Takes the part after the last dot that lies outside angle brackets: "App.Box<Lib.Item>" gives
// "Box<Lib.Item>", because the dot at depth 1 is skipped. A name without such a dot is returned
// whole.
std::string defaultTypeName(const std::string& name) {
  int depth = 0;
  std::size_t cut = std::string::npos;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '<')
      ++depth;
    else if (c == '>')
      --depth;
    else if (c == '.' && depth == 0)
      cut = i;
  }
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

}  // namespace

struct RuntimeAccessImpl {
  static Method* ownMethod(const Class* cls, Sel sel) {
    auto it = cls->methods_.find(sel.info());
    return it == cls->methods_.end() ? nullptr : it->second;
  }

  // The nearest class wins, so a subclass's method hides the inherited one. The caller must hold
  // the runtime lock, shared or exclusive.
  static Method* findMethod(const Class* cls, Sel sel) {
    for (const Class* c = cls; c != nullptr; c = c->superclass_) {
      if (Method* m = ownMethod(c, sel)) return m;
    }
    return nullptr;
  }

  // The caller must hold the exclusive lock and have checked that `cls` has no method of its own
  // for `sel`: emplace keeps an existing entry, while the order list would still gain the new
  // method.
  static Method* addMethodLocked(Class* cls, Sel sel, Imp imp, std::string types) {
    auto* m = new Method;
    m->name_ = sel;
    m->types_ = std::move(types);
    m->imp_.store(imp);
    m->owner_ = cls;
    cls->methods_.emplace(sel.info(), m);
    cls->methodOrder_.push_back(m);
    return m;
  }

  static void retire(rt::CacheTable* t) {
    RuntimeState& st = state();
    // The empty table is shared by many classes and stays in use, so it never joins the retired
    // list.
    if (t == st.empty) return;
    std::lock_guard lock(st.retiredLock);
    st.retired.push_back(t);
  }

  // Drops the caches of `cls` and of every class that inherits from it, following the classes'
  // lists of direct subclasses (a swizzle touches a handful of classes, not every class there is).
  static void flushLocked(const Class* cls) {
    RuntimeState& st = state();
    std::vector<const Class*> pending{cls};
    while (!pending.empty()) {
      const Class* c = pending.back();
      pending.pop_back();
      if (c->cache_.load(std::memory_order_relaxed) != nullptr) {
        retire(const_cast<Class*>(c)->cache_.exchange(st.empty, std::memory_order_acq_rel));
      }
      // A root class's metaclass is in the root's subclass list, so a change to the root's
      // instance methods also reaches the caches used for class methods.
      pending.insert(pending.end(), c->subclasses_.begin(), c->subclasses_.end());
    }
  }

  // Fills one slot of a table that has room: the implementation and its call data first, the
  // selector last.
  static void cachePut(rt::CacheTable* t, const SelectorInfo* sel, Imp imp) {
    rt::CacheSlot* slots = t->slots();
    // Linear probing with wraparound: in a table of 16 slots, hash 0x2F starts at slot 15 and goes
    // on to slot 0 if that is taken. The loop ends only because the caller guarantees a free slot.
    std::uint32_t i = sel->hash & t->mask;
    while (slots[i].sel.load(std::memory_order_relaxed) != nullptr) i = (i + 1) & t->mask;
    slots[i].typeKey.store(imp->typeKey(), std::memory_order_relaxed);
    slots[i].entry.store(imp->entry(), std::memory_order_relaxed);
    slots[i].imp.store(imp, std::memory_order_relaxed);
    // The release store publishes the three fields above: a reader that loads this selector with
    // acquire sees them complete. Storing it earlier could pair a selector with an empty
    // implementation.
    slots[i].sel.store(sel, std::memory_order_release);
    ++t->count;
  }

  // Called under the shared runtime lock, so no change of methods runs meanwhile.
  static void cacheInsert(Class* cls, Sel sel, Imp imp) {
    RuntimeState& st = state();
    // The shared runtime lock admits several threads at once, so this lock keeps two of them from
    // claiming the same slot or both growing the table.
    std::lock_guard fill(st.fillLock);
    rt::CacheTable* t = cls->cache_.load(std::memory_order_acquire);
    if (t->find(sel.info()) != nullptr) return;  // another sender filled it meanwhile
    const std::uint32_t capacity = t->mask + 1;
    // Grows before the table would pass three quarters full: with 16 slots the 12th entry fits (48
    // > 48 is false), and the 13th (52 > 48) moves everything to 32. The spare slots also let
    // probing for an absent selector stop.
    if (t == st.empty || (t->count + 1) * 4 > capacity * 3) {
      // A larger table with the answers so far, published once it is complete.
      rt::CacheTable* bigger = rt::CacheTable::make(t == st.empty ? 16 : capacity * 2);
      for (std::uint32_t i = 0; i < capacity; ++i) {
        const rt::CacheSlot& slot = t->slots()[i];
        if (const SelectorInfo* cached = slot.sel.load(std::memory_order_relaxed)) {
          cachePut(bigger, cached, slot.imp.load(std::memory_order_relaxed));
        }
      }
      cls->cache_.store(bigger, std::memory_order_release);
      retire(t);
      t = bigger;
    }
    cachePut(t, sel.info(), imp);
  }

  // Brings `ic` to state 2 (done) through state 1 (running), superclasses first. One thread claims
  // the class under `initLock`; others sleep until it finishes. The claim is released before the
  // method runs, so +initialize can itself send messages.
  static void runInitialize(Class* ic) {
    RuntimeState& st = state();
    if (ic->initState_.load(std::memory_order_acquire) == 2) return;
    if (ic->superclass_ != nullptr) runInitialize(ic->superclass_);
    {
      std::unique_lock lock(st.initLock);
      for (;;) {
        int s = ic->initState_.load();
        if (s == 2) return;
        if (s == 1) {
          // The initialising thread may message its class; others wait for it.
          if (st.initializing[ic] == std::this_thread::get_id()) return;
          // The state is read again after each wake-up, because one condition variable serves all
          // classes.
          st.initDone.wait(lock);
          continue;
        }
        ic->initState_.store(1);
        st.initializing[ic] = std::this_thread::get_id();
        break;
      }
    }
    Imp imp = nullptr;
    {
      std::shared_lock lock(st.lock);
      // Looks only at the metaclass's own methods, so an inherited +initialize does not run again
      // for a subclass.
      if (Method* m = ownMethod(ic->isa(), QVX_SEL("initialize"))) imp = m->implementation();
    }
    auto finish = [&] {
      std::lock_guard lock(st.initLock);
      ic->initState_.store(2, std::memory_order_release);
      st.initializing.erase(ic);
      st.initDone.notify_all();
    };
    try {
      if (imp != nullptr && !imp->isForwarding()) {
        std::vector<std::any> none;
        imp->invokeBoxed(ic, QVX_SEL("initialize"), none);
      }
    } catch (...) {
      // A throwing +initialize still counts as done: waiting threads are released and it is not
      // tried again. The exception goes on to the sender that triggered it.
      finish();
      throw;
    }
    finish();
  }

  static Imp lookupSlow(Class* cls, Sel sel) {
    Class* ic = cls->instanceClass();
    // Must come before the shared lock is taken: +initialize may add or replace methods, which
    // needs the exclusive lock, and this thread would then block on itself.
    if (ic->initState_.load(std::memory_order_acquire) != 2) runInitialize(ic);
    // Held across both the search and the cache insert. Otherwise a method replaced in between
    // would flush the caches first, and the old implementation would be cached afterwards.
    std::shared_lock lock(state().lock);
    Method* m = findMethod(cls, sel);
    // A selector without method answers the forwarding entry, so a cached answer is never null
    // (methods never hold a null implementation).
    Imp imp = m ? m->implementation() : objc_msgForward();
    // A class whose +initialize is still running is not cached, so its other threads wait.
    if (ic->initState_.load(std::memory_order_acquire) == 2) cacheInsert(cls, sel, imp);
    return imp;
  }

  // Returns null for an empty name or one already registered, leaving the registry unchanged. The
  // superclass must be registered already, since its metaclass and factory are read here.
  static Class* registerClass(rt::ClassDefinition def) {
    RuntimeState& st = state();
    Class* cls = nullptr;
    {
      MutationScope scope;
      if (st.byName.count(def.name) != 0 || def.name.empty()) return nullptr;
      auto clsOwner = std::shared_ptr<Class>(new Class);
      auto metaOwner = std::shared_ptr<Class>(new Class);
      cls = clsOwner.get();
      Class* meta = metaOwner.get();
      Class* super = def.superclass;
      cls->name_ = def.name;
      cls->typeName_ = def.typeName.empty() ? defaultTypeName(def.name) : def.typeName;
      cls->superclass_ = super;
      cls->isa_ = meta;
      cls->image_ = def.image;
      cls->protocols_ = std::move(def.protocols);
      // Without a factory of its own, a class uses its superclass's; allocInstance then sets the
      // class pointer of the object made.
      cls->factory_ = def.factory ? std::move(def.factory)
                                  : (super != nullptr ? super->instanceClass()->factory_ : nullptr);
      meta->name_ = def.name;
      meta->typeName_ = cls->typeName_ + ".Type";
      meta->isMeta_ = true;
      meta->describes_ = cls;
      meta->image_ = def.image;
      // Metaclasses mirror the class chain, so class methods are inherited too. A root's metaclass
      // inherits from the root class itself, which lets class objects answer the root's instance
      // methods.
      meta->superclass_ = super != nullptr ? super->isa() : cls;
      Class* root = cls;
      while (root->superclass_ != nullptr) root = root->superclass_;
      // Each metaclass has the root's metaclass as its class, and the root's metaclass is its own
      // class.
      meta->isa_ = root == cls ? meta : root->isa();
      cls->cache_.store(st.empty);
      meta->cache_.store(st.empty);
      for (auto& m : def.instanceMethods) {
        // For a selector listed twice in the definition, the first entry wins.
        if (ownMethod(cls, m.sel) == nullptr) addMethodLocked(cls, m.sel, m.imp, m.types);
      }
      for (auto& m : def.classMethods) {
        if (ownMethod(meta, m.sel) == nullptr) addMethodLocked(meta, m.sel, m.imp, m.types);
      }
      cls->load_ = std::move(def.load);
      st.byName.emplace(def.name, cls);
      st.registered.fetch_add(1, std::memory_order_release);
      st.all.push_back(cls);
      st.all.push_back(meta);
      // These links are what flushLocked follows; a class left out would keep stale cached answers
      // after a change to its superclass.
      if (super != nullptr) super->subclasses_.push_back(cls);
      meta->superclass_->subclasses_.push_back(meta);
      st.owners.push_back(std::move(clsOwner));
      st.owners.push_back(std::move(metaOwner));
    }
    // +load: the class's own, without +initialize.
    Imp load = nullptr;
    {
      std::shared_lock lock(st.lock);
      if (Method* m = ownMethod(cls->isa(), QVX_SEL("load"))) load = m->implementation();
    }
    // Runs after the exclusive lock is released, so +load and the `load_` hook can look up classes
    // and change methods. The class is already visible to other threads by then.
    if (load != nullptr && !load->isForwarding()) {
      std::vector<std::any> none;
      load->invokeBoxed(cls, QVX_SEL("load"), none);
    }
    if (cls->load_) cls->load_(cls);
    return cls;
  }

  static bool initialized(const Class* cls) {
    return cls->instanceClass()->initState_.load(std::memory_order_acquire) == 2;
  }
  static const Class::Factory& factoryOf(const Class* cls) { return cls->instanceClass()->factory_; }
  static void setIsa(Object* o, Class* cls) { o->isa_ = cls; }
  static std::vector<std::string> protocolsOf(const Class* cls) { return cls->protocols_; }
  static void addProtocol(Class* cls, const std::string& name) {
    if (std::find(cls->protocols_.begin(), cls->protocols_.end(), name) == cls->protocols_.end())
      cls->protocols_.push_back(name);
  }
  static std::vector<Method*> methodList(const Class* cls) { return cls->methodOrder_; }
  static Method* ownMethodLocked(const Class* cls, Sel sel) { return ownMethod(cls, sel); }
  static void setImp(Method* m, Imp imp, Imp* old) { *old = m->imp_.exchange(imp); }
};

namespace rt {

// Places the header and its slots in one block, each slot constructed empty. `capacity` must be a
// power of two, since positions are found with a mask; the callers use 1, 16 and doublings of 16.
CacheTable* CacheTable::make(std::uint32_t capacity) {
  static_assert(sizeof(CacheTable) % alignof(CacheSlot) == 0, "slots follow the header aligned");
  void* block = ::operator new(sizeof(CacheTable) + capacity * sizeof(CacheSlot),
                               std::align_val_t{alignof(CacheTable)});
  auto* table = new (block) CacheTable(capacity);
  for (std::uint32_t i = 0; i < capacity; ++i) new (&table->slots()[i]) CacheSlot();
  return table;
}

Imp lookupImpSlow(Class* cls, Sel sel) {
  return RuntimeAccessImpl::lookupSlow(cls, sel);
}

Class* registerClass(ClassDefinition def) {
  return RuntimeAccessImpl::registerClass(std::move(def));
}

// Takes no lock. The count only grows and leaves out metaclasses.
std::uint64_t registeredClassCount() {
  return state().registered.load(std::memory_order_acquire);
}

}  // namespace rt

Id Class::allocInstance() {
  Class* cls = instanceClass();
  const Factory& f = RuntimeAccessImpl::factoryOf(cls);
  if (!f) {
    NSException::raise(NSInvalidArgumentException,
                       "+[" + cls->name() + " alloc]: class has no instance factory");
  }
  Id obj = f();
  // An inherited factory knows nothing of `cls`, so the class pointer is set here; without it the
  // object would not find the subclass's methods.
  RuntimeAccessImpl::setIsa(obj.get(), cls);
  return obj;
}

// Returns a copy, so the caller can walk the names after the lock is released.
std::vector<std::string> Class::protocolNames() const {
  std::shared_lock lock(state().lock);
  return RuntimeAccessImpl::protocolsOf(this);
}

// A class counts as a subclass of itself; a null `other` gives false.
bool Class::isSubclassOf(const Class* other) const {
  for (const Class* c = this; c != nullptr; c = c->superclass()) {
    if (c == other) return true;
  }
  return false;
}

// Completes a body and records it for the life of the process. Without a signature the type key
// stays null, and method_exchangeImplementations then skips its C++ type check.
Imp ImpFactory::publish(ImpBody* body, const TypeSignature* sig, std::string types,
                        std::string image, std::shared_ptr<const Block> block, int argc) {
  body->signature_ = sig;
  body->typeKey_ = sig ? sig->type : nullptr;
  body->types_ = std::move(types);
  body->image_ = std::move(image);
  body->block_ = std::move(block);
  body->argumentCount_ = argc;
  RuntimeState& st = state();
  std::lock_guard lock(st.impLock);
  st.imps.push_back(body);
  return body;
}

void ImpFactory::setImageIfUnset(Imp imp, const std::string& image) {
  auto* body = const_cast<ImpBody*>(imp);
  // The first image set stays; later calls change nothing.
  if (body->image_.empty()) body->image_ = image;
}

namespace {
class ForwardingImp final : public ImpBody {
 public:
  std::any invokeBoxed(Object*, Sel, std::vector<std::any>&) const override { return {}; }
  static ForwardingImp* make() {
    auto* f = new ForwardingImp;
    return f;
  }
};
}  // namespace

struct ForwardingAccess {
  static Imp make() {
    ImpBody* body = ForwardingImp::make();
    Imp imp = ImpFactory::publish(body, nullptr, "", "", nullptr, 0);
    const_cast<ImpBody*>(imp)->forwarding_ = true;
    return imp;
  }
};

Imp objc_msgForward() {
  // One shared instance stands for "no method". Callers recognise it by isForwarding(), not by
  // null.
  static const Imp imp = ForwardingAccess::make();
  return imp;
}

// ---- function interface ----

Class* NSClassFromString(std::string_view name) {
  RuntimeState& st = state();
  std::shared_lock lock(st.lock);
  auto it = st.byName.find(std::string(name));
  return it == st.byName.end() ? nullptr : it->second;
}
Class* objc_getClass(std::string_view name) {
  return NSClassFromString(name);
}
std::string NSStringFromClass(const Class* cls) {
  return cls ? cls->name() : std::string();
}
const char* class_getName(const Class* cls) {
  return cls ? cls->name().c_str() : "nil";
}
Class* class_getSuperclass(const Class* cls) {
  return cls ? cls->superclass() : nullptr;
}
bool class_isMetaClass(const Class* cls) {
  return cls && cls->isMetaClass();
}
Class* object_getClass(const Object* object) {
  return object ? object->isa() : nullptr;
}
std::string class_getTypeName(const Class* cls) {
  return cls ? cls->typeName() : "nil";
}
// Returns the recorded image name, except for the app executable's marker, which becomes a path
// inside the main bundle. Without a main bundle the marker itself is returned.
const char* class_getImageName(const Class* cls) {
  const char* image = cls ? cls->imageName() : nullptr;
  if (image == nullptr || std::strcmp(image, kAppExecutableImage) != 0) return image;
  auto bundle = Bundle::main();
  if (!bundle) return image;
  std::string path = bundle->bundlePath();
  const Value executable = bundle->objectForInfoDictionaryKey("CFBundleExecutable");
  std::string name;
  if (auto text = executable.asString(); text && !text->empty()) {
    name = *text;
  } else {
    // With no usable CFBundleExecutable, the bundle's folder name serves: "/x/Demo.app" gives
    // "Demo.app", then "Demo", and the result is "/x/Demo.app/Demo".
    name = path.substr(path.find_last_of('/') + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0) name.resize(name.size() - 4);
  }
  // The texts handed out stay valid for the process: one copy per distinct path.
  static std::mutex mutex;
  static auto& interned = *new std::set<std::string>();
  std::lock_guard lock(mutex);
  // Set nodes do not move when others are inserted, so pointers returned earlier stay valid.
  return interned.insert(path + "/" + name).first->c_str();
}

std::vector<Class*> objc_copyClassList() {
  RuntimeState& st = state();
  std::shared_lock lock(st.lock);
  std::vector<Class*> out;
  for (Class* c : st.all) {
    if (!c->isMetaClass()) out.push_back(c);
  }
  return out;
}

Id class_createInstance(Class* cls) {
  return cls ? cls->allocInstance() : nullptr;
}

Method* class_getInstanceMethod(const Class* cls, Sel sel) {
  if (cls == nullptr || !sel) return nullptr;
  std::shared_lock lock(state().lock);
  return RuntimeAccessImpl::findMethod(cls, sel);
}

Method* class_getClassMethod(const Class* cls, Sel sel) {
  if (cls == nullptr) return nullptr;
  // Class methods are the instance methods of the metaclass, so a metaclass is searched directly.
  return class_getInstanceMethod(cls->isMetaClass() ? cls : cls->isa(), sel);
}

std::vector<Method*> class_copyMethodList(const Class* cls) {
  if (cls == nullptr) return {};
  std::shared_lock lock(state().lock);
  return RuntimeAccessImpl::methodList(cls);
}

Imp method_setImplementation(Method* m, Imp imp) {
  if (m == nullptr || imp == nullptr) return nullptr;
  Imp old = nullptr;
  MutationScope scope;
  RuntimeAccessImpl::setImp(m, imp, &old);
  // The flush follows the new implementation under the same exclusive lock, so a lookup that
  // misses afterwards can only find the new one.
  RuntimeAccessImpl::flushLocked(m->owner());
  return old;
}

bool method_exchangeImplementations(Method* m1, Method* m2) {
  if (m1 == nullptr || m2 == nullptr) return false;
  if (m1->typeEncoding() != m2->typeEncoding()) return false;
  MutationScope scope;
  Imp a = m1->implementation();
  // One encoding may cover several C++ signatures (text and objects both encode as "@"); the
  // implementations must take and give the same C++ types, or every later send would raise.
  Imp b = m2->implementation();
  if (a != nullptr && b != nullptr && a->typeKey() != nullptr && b->typeKey() != nullptr &&
      *a->typeKey() != *b->typeKey()) {
    return false;
  }
  Imp old = nullptr;
  RuntimeAccessImpl::setImp(m1, b, &old);
  RuntimeAccessImpl::setImp(m2, a, &old);
  RuntimeAccessImpl::flushLocked(m1->owner());
  // The first flush covers only m1's owner and its descendants, so a different owner needs its
  // own.
  if (m2->owner() != m1->owner()) RuntimeAccessImpl::flushLocked(m2->owner());
  return true;
}

bool class_addMethod(Class* cls, Sel sel, Imp imp, std::string_view types) {
  if (cls == nullptr || !sel || imp == nullptr) return false;
  MutationScope scope;
  if (RuntimeAccessImpl::ownMethodLocked(cls, sel) != nullptr) return false;
  RuntimeAccessImpl::addMethodLocked(cls, sel, imp, std::string(types));
  // Needed even for a new selector: this class and its subclasses may have cached an inherited
  // method or the forwarding entry for it.
  RuntimeAccessImpl::flushLocked(cls);
  return true;
}

Imp class_replaceMethod(Class* cls, Sel sel, Imp imp, std::string_view types) {
  if (cls == nullptr || !sel || imp == nullptr) return nullptr;
  MutationScope scope;
  // Only the class's own method is replaced, and it keeps its type string, so `types` is ignored
  // here. An inherited method stays as it is: a new one is added below and null is returned.
  if (Method* m = RuntimeAccessImpl::ownMethodLocked(cls, sel)) {
    Imp old = nullptr;
    RuntimeAccessImpl::setImp(m, imp, &old);
    RuntimeAccessImpl::flushLocked(cls);
    return old;
  }
  RuntimeAccessImpl::addMethodLocked(cls, sel, imp, std::string(types));
  RuntimeAccessImpl::flushLocked(cls);
  return nullptr;
}

Imp class_getMethodImplementation(const Class* cls, Sel sel) {
  Method* m = class_getInstanceMethod(cls, sel);
  Imp imp = m ? m->implementation() : nullptr;
  return imp ? imp : objc_msgForward();
}

bool class_respondsToSelector(const Class* cls, Sel sel) {
  if (cls == nullptr || !sel) return false;
  // An initialized class can use the cached lookup. For any other the method tables are searched
  // directly, so that asking does not run +initialize.
  Imp imp = RuntimeAccessImpl::initialized(cls)
                ? rt::lookupImp(const_cast<Class*>(cls), sel)
                : method_getImplementation(class_getInstanceMethod(cls, sel));
  return imp != nullptr && !imp->isForwarding();
}

bool class_addProtocol(Class* cls, const Protocol* protocol) {
  if (cls == nullptr || protocol == nullptr) return false;
  // Checked before the exclusive lock, because protocolNames takes the same lock shared and would
  // block. Conformance through a superclass also gives false.
  if (class_conformsToProtocol(cls, protocol)) return false;
  MutationScope scope;
  RuntimeAccessImpl::addProtocol(cls, protocol->name());
  return true;
}

bool class_conformsToProtocol(const Class* cls, const Protocol* protocol) {
  if (cls == nullptr || protocol == nullptr) return false;
  // Starts from the instance class, so a class and its metaclass give the same answer. Each listed
  // protocol counts directly or through the protocols it adopts.
  for (const Class* c = cls->instanceClass(); c != nullptr; c = c->superclass()) {
    for (const std::string& name : c->protocolNames()) {
      if (name == protocol->name()) return true;
      const Protocol* adopted = objc_getProtocol(name);
      if (adopted != nullptr && protocol_conformsToProtocol(adopted, protocol)) return true;
    }
  }
  return false;
}

}  // namespace platform

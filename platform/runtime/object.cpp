/*
 * Implements what runtime objects have in common: the message-sending members, description texts,
 * associated values, monitors and value observing. Associations, the monitor and the observer list
 * live in one ObjectExtras, made on first need by extras() and deleted by the destructor; looking
 * up, removing and notifying use extrasIfPresent() and so make none. The extras' lock guards both
 * lists. Value destructors and observer handlers run after it is released, because they may come
 * back to the same object.
 */
#include "platform/runtime/object.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>

#include "platform/runtime/associated_objects.h"
#include "platform/runtime/key_value_observing.h"
#include "platform/runtime/message_send.h"
#include "platform/runtime/object_extras.h"
#include "platform/runtime/synchronized.h"

namespace platform {

Object::~Object() {
  // Associated values are released with their owner: detached first and released afterwards, so
  // a value whose destructor reads or sets this object's associations finds them still in place
  // (and what it sets there is released in the next round).
  ObjectExtras* ex = extras_.load(std::memory_order_acquire);
  if (ex == nullptr) return;
  for (;;) {
    // Declared outside the locked scope, so the values are released at the end of the round with
    // the lock free. If releasing A sets B on this object, the second round takes B and the third
    // finds nothing and stops.
    std::vector<std::pair<const void*, Association>> dropped;
    {
      std::lock_guard lock(ex->lock);
      dropped.swap(ex->associations);
    }
    if (dropped.empty()) break;
  }
  // Deleted last, since destructors run by the loop can still reach the extras through this
  // object.
  delete ex;
}

ObjectExtras& Object::extras() const {
  ObjectExtras* e = extras_.load(std::memory_order_acquire);
  if (e != nullptr) return *e;
  auto* fresh = new ObjectExtras;
  // Several threads may get here at once, and one exchange wins. A loser finds the winner's
  // pointer in `e`, deletes its own copy and returns the shared one, so the reference stays the
  // same for the object's life.
  if (extras_.compare_exchange_strong(e, fresh, std::memory_order_acq_rel)) return *fresh;
  delete fresh;
  return *e;
}

std::string Object::description() const {
  return msgSend<std::string>(this, QVX_SEL("description"));
}
std::string Object::debugDescription() const {
  return msgSend<std::string>(this, QVX_SEL("debugDescription"));
}
std::uint64_t Object::hash() const {
  return msgSend<std::uint64_t>(this, QVX_SEL("hash"));
}
bool Object::isEqual(const Id& other) const {
  return msgSend<bool>(this, QVX_SEL("isEqual:"), other);
}
bool Object::isKindOfClass(Class* cls) const {
  return msgSend<bool>(this, QVX_SEL("isKindOfClass:"), cls);
}
bool Object::isMemberOfClass(Class* cls) const {
  return msgSend<bool>(this, QVX_SEL("isMemberOfClass:"), cls);
}
bool Object::respondsToSelector(Sel sel) const {
  return msgSend<bool>(this, QVX_SEL("respondsToSelector:"), sel);
}
// Can differ from isa(): a proxy with a target answers with the target's class.
Class* Object::classForMessage() const {
  return msgSend<Class*>(this, QVX_SEL("class"));
}

std::string pointerText(const void* p) {
  char buf[32];
  if (p == nullptr) {
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
  }
  // "%p" of a pointer that is not null: "0x" and the lowercase hexadecimal digits.
  buf[0] = '0';
  buf[1] = 'x';
  const auto end = std::to_chars(buf + 2, buf + sizeof buf, reinterpret_cast<std::uintptr_t>(p), 16);
  // to_chars writes no terminating zero, so the end pointer sets the length. A 64-bit address
  // needs at most 2 + 16 = 18 of the 32 characters.
  return std::string(buf, end.ptr);
}

std::string defaultDescription(const Object* object) {
  if (object == nullptr) return "(null)";
  const Class* cls = object->isa();
  const std::string_view name = cls ? std::string_view(cls->name()) : std::string_view("?");
  // "<Name: 0x...>", built in one text.
  std::string text;
  // The marks take 4 characters and a 64-bit address up to 18, so 24 beyond the name is enough:
  // for "NSObject", 8 + 22 = 30 of 32 reserved.
  text.reserve(name.size() + 24);
  text.append(1, '<').append(name).append(": ").append(pointerText(object)).append(1, '>');
  return text;
}

// ---- associated objects ----

namespace {

// The association that keeps `value` under `policy` (empty for no value).
Association associationFor(const Id& value, AssociationPolicy policy) {
  // Runs before the caller takes the extras' lock, because the copy policies send messages to the
  // value. An assigned value is held weakly and reads as null once freed; a value without
  // copyWithZone: is retained instead of copied.
  Association association;
  if (!value) return association;
  if (policy == AssociationPolicy::Assign) {
    association.assign = true;
    association.weak = value;
  } else if (policy == AssociationPolicy::Copy || policy == AssociationPolicy::CopyNonatomic) {
    association.strong = value->respondsToSelector(QVX_SEL("copyWithZone:"))
                             ? msgSend<Id>(value, QVX_SEL("copy"))
                             : value;
  } else {
    association.strong = value;
  }
  return association;
}

// Puts `association` under `key` (removes the key for an empty one) with the extras' lock held;
// the association it replaces goes to `previous`, to be released outside the lock.
void placeLocked(ObjectExtras& ex, const void* key, Association association, bool present,
                 Association& previous) {
  auto it = std::find_if(ex.associations.begin(), ex.associations.end(),
                         [&](const auto& e) { return e.first == key; });
  if (it != ex.associations.end()) {
    // Moved out before the entry is overwritten or erased, so neither step releases the old value
    // under the lock.
    previous = std::move(it->second);
    if (present) {
      it->second = std::move(association);
    } else {
      ex.associations.erase(it);
    }
  } else if (present) {
    // Objects that carry associations mostly carry several: room for them in one step.
    if (ex.associations.empty()) ex.associations.reserve(8);
    ex.associations.emplace_back(key, std::move(association));
  }
}

}  // namespace

void objc_setAssociatedObject(const Object* object, const void* key, const Id& value,
                              AssociationPolicy policy) {
  if (object == nullptr || key == nullptr) return;
  Association association = associationFor(value, policy);
  // Must stay declared before the lock guard: locals are destroyed in reverse order, so the lock
  // is dropped first and the old value released after it.
  Association previous;  // released outside the lock
  ObjectExtras& ex = object->extras();
  std::lock_guard lock(ex.lock);
  placeLocked(ex, key, std::move(association), value != nullptr, previous);
}

namespace rt {

void setAssociatedObjects(const Object* object, std::span<const AssociatedValue> values,
                          AssociationPolicy policy) {
  if (object == nullptr) return;
  constexpr std::size_t kAtOnce = 8;  // kept on the stack; more go in further steps
  // Each step takes the lock once for up to 8 values; 20 values go in steps of 8, 8 and 4. Other
  // threads can see the object between steps.
  while (!values.empty()) {
    const std::size_t count = std::min(values.size(), kAtOnce);
    std::array<Association, kAtOnce> made;
    for (std::size_t i = 0; i < count; ++i) made[i] = associationFor(values[i].value, policy);
    std::array<Association, kAtOnce> previous;  // released outside the lock
    ObjectExtras& ex = object->extras();
    {
      std::lock_guard lock(ex.lock);
      for (std::size_t i = 0; i < count; ++i) {
        if (values[i].key == nullptr) continue;
        // Each value has its own `previous` slot, so when a key appears twice in a step the later
        // value wins and the earlier one is still released outside the lock.
        placeLocked(ex, values[i].key, std::move(made[i]), values[i].value != nullptr,
                    previous[i]);
      }
    }
    values = values.subspan(count);
  }
}

}  // namespace rt

Id objc_getAssociatedObject(const Object* object, const void* key) {
  if (object == nullptr) return nullptr;
  ObjectExtras* ex = object->extrasIfPresent();
  if (ex == nullptr) return nullptr;
  std::lock_guard lock(ex->lock);
  for (const auto& [k, a] : ex->associations) {
    // The strong reference is taken under the lock, so the caller's value stays alive even if
    // another thread replaces the association right after.
    if (k == key) return a.assign ? a.weak.lock() : a.strong;
  }
  return nullptr;
}

void objc_removeAssociatedObjects(const Object* object) {
  if (object == nullptr) return;
  ObjectExtras* ex = object->extrasIfPresent();
  if (ex == nullptr) return;
  // Outlives the locked scope below, so the values are released with the lock free.
  std::vector<std::pair<const void*, Association>> dropped;
  {
    std::lock_guard lock(ex->lock);
    dropped.swap(ex->associations);
  }
}

// ---- monitors ----

int objc_sync_enter(const Object* object) {
  // Null locks nothing and still returns 0. Otherwise each enter needs a matching objc_sync_exit
  // on the same object.
  if (object != nullptr) object->extras().monitor.lock();
  return 0;
}

int objc_sync_exit(const Object* object) {
  if (object != nullptr) object->extras().monitor.unlock();
  return 0;
}

// ---- key-value observing ----

namespace rt {
// Shared by the observation handle, the object's list and any delivery under way. The key, options
// and handler are set before it joins the list and not changed afterwards; `active` is atomic
// because invalidate() can clear it during a delivery.
struct KeyValueObserver {
  std::string key;
  unsigned options = 0;
  std::function<void(const Id&, const KeyValueChange&)> handler;
  std::atomic<bool> active{true};
};
}  // namespace rt

// Dropping the handle ends the observing, so the caller must keep it for as long as changes are
// wanted.
KeyValueObservation::~KeyValueObservation() {
  invalidate();
}

void KeyValueObservation::invalidate() {
  if (!observer_) return;
  // Cleared before the list is edited, so a delivery that has already copied the list skips this
  // observer. A handler call already begun is not waited for.
  observer_->active.store(false);
  if (Id object = object_.lock()) {
    ObjectExtras& ex = object->extras();
    std::lock_guard lock(ex.lock);
    // `observer_` still holds the observer, so erasing it here does not destroy the handler under
    // the lock.
    std::erase(ex.observers, observer_);
  }
}

std::shared_ptr<KeyValueObservation> observeValue(
    const Id& object, std::string key, unsigned options,
    std::function<void(const Id&, const KeyValueChange&)> handler) {
  auto observation = std::shared_ptr<KeyValueObservation>(new KeyValueObservation);
  // For a null object the handle has no observer, and invalidate() on it does nothing.
  if (!object) return observation;
  auto observer = std::make_shared<rt::KeyValueObserver>();
  observer->key = std::move(key);
  observer->options = options;
  observer->handler = std::move(handler);
  observation->observer_ = observer;
  observation->object_ = object;
  ObjectExtras& ex = object->extras();
  std::lock_guard lock(ex.lock);
  ex.observers.push_back(std::move(observer));
  return observation;
}

void didChangeValueForKey(const Object& object, std::string_view key, std::any oldValue,
                          std::any newValue) {
  ObjectExtras* ex = object.extrasIfPresent();
  if (ex == nullptr) return;
  // Matching observers are copied under the lock and called without it, so a handler may add or
  // invalidate observers. One added during a delivery waits for the next change.
  std::vector<std::shared_ptr<rt::KeyValueObserver>> observers;
  {
    std::lock_guard lock(ex->lock);
    for (const auto& o : ex->observers) {
      if (o->key == key) observers.push_back(o);
    }
  }
  if (observers.empty()) return;
  // Keeps the object alive through the handlers. It needs an object owned by a shared_ptr, and is
  // reached only when an observer matches.
  Id self = object.self();
  for (const auto& o : observers) {
    // Checked just before each call, so an observer invalidated by an earlier handler in this
    // round is passed over.
    if (!o->active.load()) continue;
    KeyValueChange change;
    if (o->options & NSKeyValueObservingOptionNew) change.newValue = newValue;
    if (o->options & NSKeyValueObservingOptionOld) change.oldValue = oldValue;
    o->handler(self, change);
  }
}

}  // namespace platform

#pragma once

// Message send (objc_msgSend and friends).
//
//   msgSend<R>(receiver, sel, args...)            lookup from the receiver's class
//   msgSendSuper<R>(startClass, receiver, sel, ...) lookup from `startClass` (inclusive)
//   sendBoxed(receiver, sel, boxedArgs)           the same with boxed carrier arguments
//
// The receiver may be an Id, a shared_ptr<T>, a T* or a Class* (class methods). A null receiver
// returns a zero result. The call is checked against the implementation's signature: a mismatch
// raises NSInvalidArgumentException naming the selector and both signatures. A selector without
// implementation goes through forwarding (forwardingTargetForSelector:, then
// methodSignatureForSelector: and forwardInvocation:), else doesNotRecognizeSelector: raises.

#include <any>
#include <type_traits>
#include <vector>

#include "platform/runtime/class.h"
#include "platform/runtime/exception.h"
#include "platform/runtime/imp.h"
#include "platform/runtime/object.h"

namespace platform {
namespace rt {

template <class T>
Object* receiverPointer(const T& r) {
  using D = std::remove_cvref_t<T>;
  if constexpr (IsSharedPtr<D>::value) {
    return const_cast<Object*>(static_cast<const Object*>(r.get()));
  } else if constexpr (std::is_pointer_v<D>) {
    return const_cast<Object*>(static_cast<const Object*>(r));
  } else {
    static_assert(std::is_same_v<D, std::nullptr_t>, "receiver must be an object reference");
    return nullptr;
  }
}

template <class R>
R zeroValue() {
  if constexpr (!std::is_void_v<R>) return R{};
}

[[noreturn]] void throwNoClass(Object* self, Sel sel);
[[noreturn]] void throwNoImplementation(Object* self, Sel sel);
[[noreturn]] void throwSignatureMismatch(Object* self, Sel sel, Imp imp,
                                         const TypeSignature* callSite);
[[noreturn]] void throwResultMismatch(Object* self, Sel sel, const std::any& result,
                                      const TypeSignature* callSite);

// Send with boxed carrier arguments; `start` null means the receiver's class.
std::any sendBoxed(Object* self, Class* start, Sel sel, std::vector<std::any>& args);

template <class R>
R unboxResult(Object* self, Sel sel, std::any&& result, const TypeSignature* callSite) {
  if constexpr (std::is_void_v<R>) {
    return;
  } else {
    using Rn = Norm<R>;
    if (!result.has_value()) return R{};
    Rn* p = std::any_cast<Rn>(&result);
    if (!p) throwResultMismatch(self, sel, result, callSite);
    return denormalize<R>(*p);
  }
}

template <class R, class... A>
R sendSlow(Object* self, Class* start, Sel sel, Imp imp, A&&... args) {
  using Rn = Norm<R>;
  const TypeSignature* callSite = signatureOf<Rn, Norm<A>...>();
  if (imp != nullptr && !imp->isForwarding()) {
    const TypeSignature* implSig = imp->signature();
    // The same signature seen through another copy of the type data (another library).
    if (implSig && *implSig->type == *callSite->type) {
      auto* typed = static_cast<const TypedImp<Rn, Norm<A>...>*>(imp);
      if constexpr (std::is_void_v<R>) {
        typed->call(self, sel, normalize(std::forward<A>(args))...);
        return;
      } else {
        Rn r = typed->call(self, sel, normalize(std::forward<A>(args))...);
        return denormalize<R>(r);
      }
    }
    if constexpr (std::is_void_v<R>) {
      // A caller that ignores the result may call a method that returns one.
      if (implSig && *implSig->args == *callSite->args) {
        std::vector<std::any> boxed{std::any(normalize(std::forward<A>(args)))...};
        imp->invokeBoxed(self, sel, boxed);
        return;
      }
    }
    throwSignatureMismatch(self, sel, imp, callSite);
  } else {
    std::vector<std::any> boxed{std::any(normalize(std::forward<A>(args)))...};
    return unboxResult<R>(self, sel, sendBoxed(self, start, sel, boxed), callSite);
  }
}

// Calls a typed implementation through its invoke function.
template <class R, class... A>
inline R invokeTyped(typename TypedImp<Norm<R>, Norm<A>...>::Invoke invoke,
                     const TypedImp<Norm<R>, Norm<A>...>& imp, Object* self, Sel sel, A&&... args) {
  using Rn = Norm<R>;
  if constexpr (std::is_void_v<R>) {
    invoke(imp, self, sel, normalize(std::forward<A>(args))...);
  } else if constexpr (std::is_same_v<R, Rn>) {
    return invoke(imp, self, sel, normalize(std::forward<A>(args))...);
  } else {
    Rn r = invoke(imp, self, sel, normalize(std::forward<A>(args))...);
    return denormalize<R>(r);
  }
}

// The send once the (never null) implementation is known: the typed call when the implementation
// takes exactly this call form, else the checked path (forwarding included).
template <class R, class... A>
inline R sendResolved(Object* self, Class* start, Sel sel, Imp imp, A&&... args) {
  using Typed = TypedImp<Norm<R>, Norm<A>...>;
  if (imp->typeKey() == &typeid(Norm<R>(Norm<A>...))) [[likely]] {
    return invokeTyped<R>(Typed::invokeOf(imp->entry()), *static_cast<const Typed*>(imp), self,
                          sel, std::forward<A>(args)...);
  }
  return sendSlow<R>(self, start, sel, imp, std::forward<A>(args)...);
}

// A send whose selector the class's cache does not hold: resolved under the runtime lock. Kept out
// of line so that the cached send needs no frame of its own.
template <class R, class... A>
[[gnu::noinline]] R sendUncached(Object* self, Class* lookupClass, Class* start, Sel sel,
                                 A&&... args) {
  return sendResolved<R>(self, start, sel, lookupImpSlow(lookupClass, sel),
                         std::forward<A>(args)...);
}

template <class R, class... A>
inline R dispatch(Object* self, Class* lookupClass, Class* start, Sel sel, A&&... args) {
  if (sel.isNull()) [[unlikely]]  // no method answers the null selector
    return sendSlow<R>(self, start, sel, nullptr, std::forward<A>(args)...);
  if (const CacheSlot* slot = RuntimeAccess::cache(lookupClass)->find(sel.info())) [[likely]] {
    // The slot's copy of the type key and entry: the call needs no read of the implementation.
    using Typed = TypedImp<Norm<R>, Norm<A>...>;
    const Imp imp = slot->imp.load(std::memory_order_relaxed);
    if (slot->typeKey.load(std::memory_order_relaxed) == &typeid(Norm<R>(Norm<A>...))) [[likely]] {
      return invokeTyped<R>(Typed::invokeOf(slot->entry.load(std::memory_order_relaxed)),
                            *static_cast<const Typed*>(imp), self, sel, std::forward<A>(args)...);
    }
    return sendSlow<R>(self, start, sel, imp, std::forward<A>(args)...);
  }
  return sendUncached<R>(self, lookupClass, start, sel, std::forward<A>(args)...);
}

}  // namespace rt

// objc_msgSend.
template <class R = void, class Recv, class... A>
R msgSend(const Recv& receiver, Sel sel, A&&... args) {
  Object* self = rt::receiverPointer(receiver);
  if (self == nullptr) return rt::zeroValue<R>();
  Class* cls = self->isa();
  if (cls == nullptr) rt::throwNoClass(self, sel);
  return rt::dispatch<R>(self, cls, nullptr, sel, std::forward<A>(args)...);
}

// objc_msgSendSuper: the method lookup starts at `startClass` itself (pass a metaclass for a
// class-method send). `[super m]` in a method of class C is msgSendSuper(C->superclass(), ...).
template <class R = void, class Recv, class... A>
R msgSendSuper(Class* startClass, const Recv& receiver, Sel sel, A&&... args) {
  Object* self = rt::receiverPointer(receiver);
  if (self == nullptr || startClass == nullptr) return rt::zeroValue<R>();
  return rt::dispatch<R>(self, startClass, startClass, sel, std::forward<A>(args)...);
}

template <class R, class... A>
R Object::send(Sel sel, A&&... args) const {
  return msgSend<R>(this, sel, std::forward<A>(args)...);
}

// Calls the given implementation with the receiver, the selector and the arguments (calling an
// IMP directly). The call is checked against the implementation's signature as a send is: a
// mismatch raises NSInvalidArgumentException; a null implementation raises as well.
template <class R = void, class Recv, class... A>
R callImplementation(Imp imp, const Recv& receiver, Sel sel, A&&... args) {
  Object* self = rt::receiverPointer(receiver);
  if (imp == nullptr) rt::throwNoImplementation(self, sel);
  return rt::sendSlow<R>(self, nullptr, sel, imp, std::forward<A>(args)...);
}

// Whether the implementation takes exactly the call form R(A...) (after the receiver and the
// selector); false for a null or forwarding implementation.
template <class R, class... A>
bool implementationTakes(Imp imp) {
  if (imp == nullptr || imp->isForwarding() || imp->signature() == nullptr) return false;
  return *imp->signature()->type == typeid(rt::Norm<R>(rt::Norm<A>...));
}

// performSelector:, performSelector:withObject:, performSelector:withObject:withObject: — dispatch
// by name with object arguments; the result is the returned object, or null when the method
// returns something else.
Id performSelector(const Id& receiver, Sel sel);
Id performSelector(const Id& receiver, Sel sel, const Id& object);
Id performSelector(const Id& receiver, Sel sel, const Id& object1, const Id& object2);

}  // namespace platform

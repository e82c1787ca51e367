/*
 * Builds the method tables of the two root classes: plain objects, which answer for themselves,
 * and proxies, which answer for a target when they have one. Neither root inherits from the other,
 * so the methods they share are added to both by the addCommonClassMethods and addPerformMethods
 * templates. The message-sending members of Object land on the methods registered here unless a
 * class overrides them. When forwarding reaches forwardInvocation:, a plain object raises and a
 * proxy invokes the call on its target. The target is set and read under the proxy's own lock.
 */
#include "platform/runtime/ns_object.h"

#include "platform/runtime/invocation.h"
#include "platform/runtime/protocol.h"

namespace platform {
namespace {

// Walks from the object's own class up to the root, so the class itself counts as a match. A null
// `cls` gives false, because the loop ends before null is compared.
bool kindOf(const Object& self, const Class* cls) {
  for (const Class* c = self.isa(); c != nullptr; c = c->superclass()) {
    if (c == cls) return true;
  }
  return false;
}

// Null when the class has no such method or when its implementation is the forwarding one, which
// has no signature of its own to report.
Id methodSignatureOf(const Class* cls, Sel sel) {
  Method* m = class_getInstanceMethod(cls, sel);
  if (m == nullptr || m->implementation() == nullptr || m->implementation()->isForwarding()) {
    return nullptr;
  }
  return NSMethodSignature::signatureWithObjCTypes(m->typeEncoding());
}

// For an instance of Foo sent bar: the text is "-[Foo bar:]: unrecognized selector sent to
// instance 0x..."; a class object, told by its metaclass, gets "+[" and "class" instead. Callers
// rely on this not returning.
[[noreturn]] void notRecognized(const Object& self, Sel sel) {
  const Class* cls = self.isa();
  bool meta = cls->isMetaClass();
  NSException::raise(NSInvalidArgumentException,
                     std::string(meta ? "+[" : "-[") + cls->name() + " " + sel.name() +
                         "]: unrecognized selector sent to " + (meta ? "class " : "instance ") +
                         pointerText(&self));
}

// The key is used as the selector name exactly as given, and the method found must take no
// arguments; no other spelling of the getter is tried. Anything else raises NSUnknownKeyException.
Id valueForKey(Object& self, const std::string& key) {
  Sel getter = Sel::named(key);
  Imp imp = rt::lookupImp(self.isa(), getter);
  if (imp == nullptr || imp->isForwarding() || imp->argumentCount() != 0) {
    NSException::raise(NSUnknownKeyException, "[" + defaultDescription(&self) +
                                                  " valueForKey:]: this class is not key value "
                                                  "coding-compliant for the key " +
                                                  key + ".");
  }
  std::vector<std::any> none;
  std::any result = imp->invokeBoxed(&self, getter, none);
  // any_cast matches the exact type, so a boxed result that is not an Id, such as a std::string,
  // is answered as null.
  if (auto* obj = std::any_cast<Id>(&result)) return *obj;
  return nullptr;
}

template <class T>
void addCommonClassMethods(ClassBuilder<T>& b) {
  b.classMethod("alloc", [](Class* cls) -> Id { return cls->allocInstance(); });
  // Both steps are sent as messages, so a class's own alloc or init takes part.
  b.classMethod("new", [](Class* cls) -> Id {
    return msgSend<Id>(msgSend<Id>(cls, QVX_SEL("alloc")), QVX_SEL("init"));
  });
  b.classMethod("class", [](Class* cls) { return cls; });
  b.classMethod("superclass", [](Class* cls) { return cls->superclass(); });
  b.classMethod("isSubclassOfClass:", [](Class* cls, Class* other) {
    return other != nullptr && cls->isSubclassOf(other);
  });
  // Looks in the class itself, that is, among the methods its instances answer.
  b.classMethod("instancesRespondToSelector:",
                [](Class* cls, Sel sel) { return class_respondsToSelector(cls, sel); });
  b.classMethod("conformsToProtocol:", [](Class* cls, Protocol* protocol) {
    return class_conformsToProtocol(cls, protocol);
  });
  b.classMethod("description", [](Class* cls) { return cls->name(); });
}

template <class T>
void addPerformMethods(ClassBuilder<T>& b) {
  b.method("performSelector:",
           [](Object& self, Sel sel) { return performSelector(self.self(), sel); });
  b.method("performSelector:withObject:",
           [](Object& self, Sel sel, const Id& o) { return performSelector(self.self(), sel, o); });
  b.method("performSelector:withObject:withObject:",
           [](Object& self, Sel sel, const Id& o1, const Id& o2) {
             return performSelector(self.self(), sel, o1, o2);
           });
  b.method("self", [](Object& self) { return self.self(); });
  // The hash is the address and isEqual: compares addresses, so equal objects have equal hashes. A
  // class that overrides one must keep that true in the other.
  b.method("hash", [](Object& self) { return reinterpret_cast<std::uint64_t>(&self); });
  b.method("isEqual:", [](Object& self, const Id& other) { return other.get() == &self; });
  b.method("doesNotRecognizeSelector:", [](Object& self, Sel sel) { notRecognized(self, sel); });
}

// Null when the object is not an NSProxy or its target is unset or freed; the methods below then
// answer for the proxy itself. The strong reference returned keeps the target alive while a method
// uses it.
Id proxyTarget(const Object& self) {
  auto* proxy = dynamic_cast<const NSProxy*>(&self);
  return proxy ? proxy->target() : nullptr;
}

}  // namespace

QVX_DEFINE_ROOT_CLASS(NSObject, "NSObject") {
  builder.image("/usr/lib/libobjc.A.dylib");
  builder.method("init", [](Object& self) { return self.self(); });
  builder.method("class", [](Object& self) { return self.isa(); });
  builder.method("superclass", [](Object& self) { return self.isa()->superclass(); });
  builder.method("isKindOfClass:", [](Object& self, Class* cls) { return kindOf(self, cls); });
  // Compares the exact class, so an instance of a subclass answers false here but true to
  // isKindOfClass:.
  builder.method("isMemberOfClass:", [](Object& self, Class* cls) { return self.isa() == cls; });
  builder.method("respondsToSelector:",
                 [](Object& self, Sel sel) { return class_respondsToSelector(self.isa(), sel); });
  builder.method("conformsToProtocol:", [](Object& self, Protocol* protocol) {
    return class_conformsToProtocol(self.isa(), protocol);
  });
  builder.method("description", [](Object& self) { return defaultDescription(&self); });
  // Sends description instead of building the text, so a class that overrides description changes
  // both.
  builder.method("debugDescription",
                 [](Object& self) { return msgSend<std::string>(&self, QVX_SEL("description")); });
  builder.method("forwardingTargetForSelector:", [](Object&, Sel) -> Id { return nullptr; });
  builder.method("methodSignatureForSelector:",
                 [](Object& self, Sel sel) { return methodSignatureOf(self.isa(), sel); });
  // The end of the road for a plain object: it raises for the invocation's selector, or for an
  // empty Sel when the argument is not an NSInvocation.
  builder.method("forwardInvocation:", [](Object& self, const Id& invocation) {
    auto inv = std::dynamic_pointer_cast<NSInvocation>(invocation);
    notRecognized(self, inv ? inv->selector() : Sel());
  });
  builder.method("valueForKey:", &valueForKey);
  // This class registers no copyWithZone: or mutableCopyWithZone:, so a subclass must supply the
  // one it needs before copy or mutableCopy can work.
  builder.method(
      "copy", [](Object& self) { return msgSend<Id>(&self, QVX_SEL("copyWithZone:"), nullptr); });
  builder.method("mutableCopy", [](Object& self) {
    return msgSend<Id>(&self, QVX_SEL("mutableCopyWithZone:"), nullptr);
  });
  addPerformMethods(builder);
  addCommonClassMethods(builder);
}

QVX_DEFINE_ROOT_CLASS(NSProxy, "NSProxy") {
  builder.image("/System/Library/Frameworks/Foundation.framework/Foundation");
  builder.method("init", [](Object& self) { return self.self(); });
  builder.method("class", [](Object& self) {
    Id target = proxyTarget(self);
    return target ? msgSend<Class*>(target, QVX_SEL("class")) : self.isa();
  });
  // Unlike class, this answers from the proxy's own class and does not ask the target.
  builder.method("superclass", [](Object& self) { return self.isa()->superclass(); });
  builder.method("isKindOfClass:", [](Object& self, Class* cls) {
    Id target = proxyTarget(self);
    return target ? target->isKindOfClass(cls) : kindOf(self, cls);
  });
  builder.method("isMemberOfClass:", [](Object& self, Class* cls) {
    Id target = proxyTarget(self);
    return target ? target->isMemberOfClass(cls) : self.isa() == cls;
  });
  // The proxy's own methods count first; the target is asked only when the proxy has none for the
  // selector.
  builder.method("respondsToSelector:", [](Object& self, Sel sel) {
    if (class_respondsToSelector(self.isa(), sel)) return true;
    Id target = proxyTarget(self);
    return target ? target->respondsToSelector(sel) : false;
  });
  builder.method("conformsToProtocol:", [](Object& self, Protocol* protocol) {
    if (class_conformsToProtocol(self.isa(), protocol)) return true;
    Id target = proxyTarget(self);
    return target ? msgSend<bool>(target, QVX_SEL("conformsToProtocol:"), protocol) : false;
  });
  builder.method("description", [](Object& self) {
    Id target = proxyTarget(self);
    return target ? target->description() : defaultDescription(&self);
  });
  builder.method("debugDescription",
                 [](Object& self) { return msgSend<std::string>(&self, QVX_SEL("description")); });
  // With no target this is null, and forwardInvocation: below raises if the message gets that far.
  builder.method("forwardingTargetForSelector:",
                 [](Object& self, Sel) { return proxyTarget(self); });
  // Asked of the target by message, so a target that overrides methodSignatureForSelector: gives
  // its own answer.
  builder.method("methodSignatureForSelector:", [](Object& self, Sel sel) -> Id {
    Id target = proxyTarget(self);
    if (!target) return methodSignatureOf(self.isa(), sel);
    return msgSend<Id>(target, QVX_SEL("methodSignatureForSelector:"), sel);
  });
  builder.method("forwardInvocation:", [](Object& self, const Id& invocation) {
    auto inv = std::dynamic_pointer_cast<NSInvocation>(invocation);
    Id target = proxyTarget(self);
    // notRecognized does not return, so both pointers are set on the next line.
    if (!inv || !target) notRecognized(self, inv ? inv->selector() : Sel());
    inv->invokeWithTarget(target);
  });
  addPerformMethods(builder);
  addCommonClassMethods(builder);
  // Asks the metaclass, where class methods live; instancesRespondToSelector: asks the class
  // itself.
  builder.classMethod("respondsToSelector:", [](Class* cls, Sel sel) {
    return class_respondsToSelector(cls->isa(), sel);
  });
}

// The weak reference is set in both modes. A later call without `strong` drops the strong hold of
// an earlier one, and a null target clears both.
void NSProxy::setTarget(const Id& target, bool strong) {
  std::lock_guard lock(lock_);
  weakTarget_ = target;
  strongTarget_ = strong ? target : nullptr;
}

Id NSProxy::target() const {
  std::lock_guard lock(lock_);
  // Either way the caller gets a strong reference taken under the lock; a weakly held target that
  // has been freed reads as null.
  return strongTarget_ ? strongTarget_ : weakTarget_.lock();
}

}  // namespace platform

/*
 * Handles the sends that the typed path in the header cannot finish: boxed calls, forwarding and
 * the raising of errors. A boxed send tries the implementation first, then a replacement receiver,
 * then an invocation object, and raises if none of them takes the message. Results travel back as
 * std::any, where an empty value stands for a zero result.
 */
#include "platform/runtime/message_send.h"

#include "platform/runtime/invocation.h"

namespace platform {
namespace rt {
namespace {

// Accepts a null receiver, because callImplementation can report an error without having one.
std::string methodText(const Object* self, Sel sel) {
  Class* cls = self ? self->isa() : nullptr;
  if (cls == nullptr) return "[? " + sel.name() + "]";
  return std::string(cls->isMetaClass() ? "+[" : "-[") + cls->name() + " " + sel.name() + "]";
}

// A forwarding entry does not count as an implementation. Without this test, sending a missing
// hook would itself enter forwarding and ask for the same hook again. The receiver must be
// non-null and have a class.
bool implements(Object* self, Sel sel) {
  Imp imp = lookupImp(self->isa(), sel);
  return imp != nullptr && !imp->isForwarding();
}

}  // namespace

void throwNoClass(Object* self, Sel sel) {
  NSException::raise(NSInvalidArgumentException,
                     "message " + sel.name() + " sent to " + pointerText(self) +
                         ", an object made without its class (create objects through the "
                         "runtime: alloc<T>() / create<T>())");
}

void throwNoImplementation(Object* self, Sel sel) {
  NSException::raise(NSInvalidArgumentException,
                     methodText(self, sel) + ": called without an implementation");
}

void throwSignatureMismatch(Object* self, Sel sel, Imp imp, const TypeSignature* callSite) {
  std::string reason = methodText(self, sel) + ": call signature " + callSite->encoding + " (" +
                       callSite->readable + ") does not match the implementation's " + imp->types();
  // An implementation may have no signature; the message then shows only its type encoding.
  if (imp->signature()) reason += " (" + imp->signature()->readable + ")";
  NSException::raise(NSInvalidArgumentException, reason);
}

void throwResultMismatch(Object* self, Sel sel, const std::any& result,
                         const TypeSignature* callSite) {
  NSException::raise(NSInvalidArgumentException,
                     methodText(self, sel) + ": the result is a " + demangle(result.type().name()) +
                         ", the call signature is " + callSite->encoding + " (" +
                         callSite->readable + ")");
}

std::any sendBoxed(Object* self, Class* start, Sel sel, std::vector<std::any>& args) {
  if (self == nullptr) return {};
  if (self->isa() == nullptr) throwNoClass(self, sel);
  // `start` affects only this lookup. The forwarding hooks below are looked up from the receiver's
  // own class, even for a super send.
  Imp imp = lookupImp(start ? start : self->isa(), sel);
  if (imp != nullptr && !imp->isForwarding()) return imp->invokeBoxed(self, sel, args);

  // 1. A replacement receiver.
  if (implements(self, QVX_SEL("forwardingTargetForSelector:"))) {
    Id target = msgSend<Id>(self, QVX_SEL("forwardingTargetForSelector:"), sel);
    // A hook that returns the receiver itself would repeat this send endlessly, so that answer
    // falls through to step 2, as null does. A new target is searched from its own class and may
    // forward in turn.
    if (target && target.get() != self) return sendBoxed(target.get(), nullptr, sel, args);
  }
  // 2. The message as an invocation.
  if (implements(self, QVX_SEL("methodSignatureForSelector:")) &&
      implements(self, QVX_SEL("forwardInvocation:"))) {
    // A null answer, or an object that is not an NSMethodSignature, leaves this null and the send
    // goes on to step 3.
    auto signature = std::dynamic_pointer_cast<NSMethodSignature>(
        msgSend<Id>(self, QVX_SEL("methodSignatureForSelector:"), sel));
    if (signature) {
      auto invocation = NSInvocation::invocationWithMethodSignature(signature);
      invocation->setTarget(self->self());
      invocation->setSelector(sel);
      // Replaces the slots sized from the signature, so the argument count is now that of the
      // actual send.
      invocation->setBoxedArguments(args);
      msgSend<void>(self, QVX_SEL("forwardInvocation:"), invocation);
      // Holds what the handler left through invokeWithTarget or setReturnValue. If it did neither,
      // the value is empty and unboxResult gives the caller a zero result.
      return invocation->boxedReturnValue();
    }
  }
  // 3. Not understood.
  if (implements(self, QVX_SEL("doesNotRecognizeSelector:"))) {
    msgSend<void>(self, QVX_SEL("doesNotRecognizeSelector:"), sel);
  }
  // Reached also when doesNotRecognizeSelector: returns normally, so an unhandled message never
  // yields a value.
  NSException::raise(NSInvalidArgumentException,
                     methodText(self, sel) + ": unrecognized selector sent to " +
                         (self->isa()->isMetaClass() ? "class " : "instance ") + pointerText(self));
}

}  // namespace rt

namespace {
Id performBoxed(const Id& receiver, Sel sel, std::vector<std::any> args) {
  std::any result = rt::sendBoxed(receiver.get(), nullptr, sel, args);
  // The cast matches only an exact Id, so a method returning an integer or nothing gives null, as
  // does a null receiver.
  if (auto* obj = std::any_cast<Id>(&result)) return *obj;
  return nullptr;
}
}  // namespace

Id performSelector(const Id& receiver, Sel sel) {
  return performBoxed(receiver, sel, {});
}
Id performSelector(const Id& receiver, Sel sel, const Id& object) {
  return performBoxed(receiver, sel, {std::any(object)});
}
Id performSelector(const Id& receiver, Sel sel, const Id& object1, const Id& object2) {
  return performBoxed(receiver, sel, {std::any(object1), std::any(object2)});
}

}  // namespace platform

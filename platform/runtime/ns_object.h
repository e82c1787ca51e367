#pragma once

#include <memory>
#include <mutex>

#include "platform/runtime/class_builder.h"
#include "platform/runtime/object.h"

namespace platform {

// The root class "NSObject". Its instance methods (init, class, superclass, self, isKindOfClass:,
// isMemberOfClass:, respondsToSelector:, conformsToProtocol:, description, debugDescription, hash,
// isEqual:, performSelector: and the withObject: forms, forwardingTargetForSelector:,
// methodSignatureForSelector:, forwardInvocation:, doesNotRecognizeSelector:, valueForKey:) and
// class methods (alloc, new, class, superclass, isSubclassOfClass:, instancesRespondToSelector:,
// conformsToProtocol:, description) are runtime methods, exchangeable like any other.
class NSObject : public Object {
  QVX_OBJECT(NSObject)
 protected:
  NSObject() = default;
};

// The root class "NSProxy". A proxy stands for another object, its target: it answers `class`,
// isKindOfClass:, respondsToSelector: and conformsToProtocol: for the target and forwards every
// other message to it (forwardingTargetForSelector:). Subclasses override
// methodSignatureForSelector: / forwardInvocation: to intercept messages.
class NSProxy : public Object {
  QVX_OBJECT(NSProxy)
 public:
  // The target, held weakly, or strongly when `strong`.
  void setTarget(const Id& target, bool strong = false);
  Id target() const;

 protected:
  NSProxy() = default;

 private:
  mutable std::mutex lock_;
  std::weak_ptr<Object> weakTarget_;
  Id strongTarget_;
};

}  // namespace platform

#pragma once

#include <any>
#include <string>
#include <vector>

#include "platform/runtime/ns_object.h"

namespace platform {

// A method signature: the method's type encoding, read argument by argument.
class NSMethodSignature : public NSObject {
  QVX_OBJECT(NSMethodSignature)
 public:
  // signatureWithObjCTypes: ("v20@0:8B16"); null for malformed text.
  static std::shared_ptr<NSMethodSignature> signatureWithObjCTypes(std::string_view types);
  const std::string& types() const { return types_; }
  // Receiver and selector included.
  std::size_t numberOfArguments() const { return argumentTypes_.size(); }
  const std::string& getArgumentTypeAtIndex(std::size_t index) const;
  const std::string& methodReturnType() const { return returnType_; }

 protected:
  NSMethodSignature() = default;

 private:
  std::string types_;
  std::string returnType_;
  std::vector<std::string> argumentTypes_;
};

// A message as an object: target, selector, arguments and return value. Made by the runtime for
// forwardInvocation:. Arguments hold the send's carrier values (see type_encoding.h): index 0 is
// the target, 1 the selector, 2 and up the method's arguments.
class NSInvocation : public NSObject {
  QVX_OBJECT(NSInvocation)
 public:
  static std::shared_ptr<NSInvocation> invocationWithMethodSignature(
      const std::shared_ptr<NSMethodSignature>& signature);

  std::shared_ptr<NSMethodSignature> methodSignature() const { return signature_; }
  Sel selector() const { return selector_; }
  void setSelector(Sel sel) { selector_ = sel; }
  Id target() const { return target_; }
  void setTarget(const Id& target) { target_ = target; }

  // getArgument:atIndex: — the argument as the declared type T (an object argument as Id or
  // shared_ptr<U>); raises NSInvalidArgumentException for a wrong index or type.
  template <class T>
  T getArgument(std::size_t index) const {
    if (index == 0) {
      if constexpr (std::is_same_v<rt::Norm<T>, Id>) {
        Id target = target_;
        return rt::denormalize<T>(target);
      } else {
        throwArgumentType(0, std::any(target_));
      }
    }
    if (index == 1) {
      if constexpr (std::is_same_v<std::remove_cvref_t<T>, Sel>) {
        return selector_;
      } else {
        throwArgumentType(1, std::any(selector_));
      }
    }
    std::any& slot = argumentSlot(index);
    auto* p = std::any_cast<rt::Norm<T>>(&slot);
    if (p == nullptr) throwArgumentType(index, slot);
    return rt::denormalize<T>(*p);
  }
  template <class T>
  void setArgument(T&& value, std::size_t index) {
    argumentSlot(index) = std::any(rt::normalize(std::forward<T>(value)));
  }
  const std::vector<std::any>& boxedArguments() const { return arguments_; }
  void setBoxedArguments(std::vector<std::any> args) { arguments_ = std::move(args); }

  // Sends the message to `target` (forwarding applies as to any send) and keeps the result.
  void invokeWithTarget(const Id& target);
  void invoke() { invokeWithTarget(target_); }

  // The return value as T; a zero value when the message was never invoked.
  template <class T>
  T getReturnValue() const {
    if (!returnValue_.has_value()) return T{};
    auto* p = std::any_cast<rt::Norm<T>>(&returnValue_);
    if (p == nullptr) throwArgumentType(static_cast<std::size_t>(-1), returnValue_);
    return rt::denormalize<T>(*const_cast<rt::Norm<T>*>(p));
  }
  template <class T>
  void setReturnValue(T&& value) {
    returnValue_ = std::any(rt::normalize(std::forward<T>(value)));
  }
  const std::any& boxedReturnValue() const { return returnValue_; }

 protected:
  NSInvocation() = default;

 private:
  std::any& argumentSlot(std::size_t index) const;
  [[noreturn]] void throwArgumentType(std::size_t index, const std::any& got) const;

  std::shared_ptr<NSMethodSignature> signature_;
  Sel selector_;
  Id target_;
  mutable std::vector<std::any> arguments_;
  std::any returnValue_;
};

}  // namespace platform

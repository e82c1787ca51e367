/*
 * Answers two questions asked around hooking: which class to hook for an object's selector, and
 * which loaded image a method's present implementation comes from. The class search picks a
 * starting class, looking through proxies and forwarding, and then checks it against the runtime.
 * The image search looks through block implementations to the code of the block.
 */
#include "agent/ios-core/Swizzle/selector_helper.h"

#include "platform/runtime/message_send.h"
#include "platform/runtime/ns_object.h"
#include "platform/runtime/runtime_functions.h"

namespace qvx {

namespace {

std::string lastPathComponent(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

platform::Class* SelectorHelper::findClass(platform::Sel selector, const platform::Object* object) {
  using platform::Class;
  // isSubclassOfClass: is a class method of NSObject, so an object that responds to it is itself a
  // class.
  if (!object || object->respondsToSelector(QVX_SEL("isSubclassOfClass:"))) return nullptr;
  Class* const ownClass = platform::object_getClass(object);
  Class* start = ownClass;
  if (ownClass->isSubclassOf(platform::NSProxy::staticClass())) {
    if (Class* represented = object->classForMessage()) start = represented;
  }
  // The object is asked for a forwarding target only when the starting class lacks the method; a
  // target that is the object itself is ignored.
  if (platform::class_getInstanceMethod(start, selector) == nullptr &&
      object->respondsToSelector(QVX_SEL("forwardingTargetForSelector:"))) {
    const platform::Id target =
        object->send<platform::Id>(QVX_SEL("forwardingTargetForSelector:"), selector);
    if (target && target.get() != object) start = platform::object_getClass(target);
  }
  for (Class* cls = start; cls != nullptr; cls = platform::class_getSuperclass(cls)) {
    // Tested before the lookup, so a search that arrives at NSObject falls back to the object's
    // own class and NSObject is never picked from the chain.
    if (cls->name() == "NSObject") return ownClass;
    if (platform::class_getInstanceMethod(cls, selector) != nullptr) return cls;
  }
  return ownClass;
}

std::optional<std::string> SwizzlingSDKDetector::identifyMethodSource(
    const platform::Method* method) {
  const platform::Imp imp = platform::method_getImplementation(method);
  if (imp == nullptr) return std::nullopt;
  const std::string image = platform::imp_getImageName(imp);
  if (image.empty()) return identifyBlockSource(imp);
  const std::string name = lastPathComponent(image);
  // An implementation made from a block lies in the blocks runtime's image, which says nothing
  // about its origin, so the block's own code is asked first and this name is only the fallback.
  if (name != lastPathComponent(platform::kBlocksImageName)) return name;
  return identifyBlockSource(imp).value_or(name);
}

std::optional<std::string> SwizzlingSDKDetector::identifyBlockSource(platform::Imp imp) {
  const platform::BlockRef block = platform::imp_getBlock(imp);
  if (!block || block->invokeImageName().empty()) return std::nullopt;
  return lastPathComponent(block->invokeImageName());
}

}  // namespace qvx

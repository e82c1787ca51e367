#pragma once

#include <optional>
#include <string>

#include "platform/runtime/class.h"
#include "platform/runtime/object.h"
#include "platform/runtime/selector.h"

namespace qvx {

// Which class of an object answers a selector: the class to hook, or to add the method to.
struct SelectorHelper {
  // Null for a class object. Otherwise the object's class (for a proxy, the class it answers for
  // `class`; for an object that does not answer the selector, its forwarding target's class) when
  // that class answers the selector and is not NSObject itself; the object's own class otherwise.
  static platform::Class* findClass(platform::Sel selector, const platform::Object* object);
};

// Which loaded image an implementation comes from (a library that hooked a method first).
struct SwizzlingSDKDetector {
  // The last path component of the image holding the method's implementation; for a block
  // implementation the image of the block's code. None when nothing is known.
  static std::optional<std::string> identifyMethodSource(const platform::Method* method);

 private:
  static std::optional<std::string> identifyBlockSource(platform::Imp imp);
};

}  // namespace qvx

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/runtime/runtime.h"

namespace qvx {

// The classic core's engine for exchanging method implementations of platform and app classes.
// Every exchange of a class and selector is made once: a cache refuses a second one (answering
// YES, "already installed"). A replacement-class exchange whose replacement implementation one of
// the class's own methods already holds is in place too and answers the same: after a restart the
// core module's engine hooks on top and keeps ours under its backup selector. After an exchange
// the original selector runs the replacement and the replacement selector ("sel:" -> "sel_QVX:",
// "sel" -> "sel_QVX") runs the original code, in the class that defines the method. Class methods
// only; its state is made once and kept for the process. An exchange that fails after the cache
// step is forgotten, so a later attempt tries again.
class QVXSwapper {
 public:
  using Class = platform::Class;
  using Method = platform::Method;
  using Sel = platform::Sel;
  using Imp = platform::Imp;
  using Encoding = std::optional<std::string>;

  // Makes the state (once).
  static void initMembers();
  // The shared sentinel that marker associations store as their value.
  static const platform::Id& universalMarker();

  // The method encoding of a block's signature: double-quoted parts removed, "@?0@" made "@0:";
  // none when a quote is not closed.
  static Encoding getMethodEncodingForBlock(const platform::BlockRef& block);
  // NO the first time for the class and marker (recorded now), YES afterwards. Generic classes
  // that differ only in their arguments share one key.
  static bool isDelegateClass(const Class* cls, const std::string& marker);
  // Whether the class and marker are recorded, without recording them.
  static bool isDelegateClassRecorded(const Class* cls, const std::string& marker);
  // Generic argument lists reduced to "<>" ("Module.Box<Swift.Int>" -> "Module.Box<>").
  static std::string stripGenerics(const std::string& name);
  // The readable form of a mangled Swift name (starting with "_"); else the name.
  static std::string demangle(const std::string& name);

  // The class's own instance (class) method for the selector; superclasses are not searched.
  static Method* getInstanceMethodForSelector(Sel sel, const Class* cls);
  static Method* getClassMethodForSelector(Sel sel, const Class* cls);

  // The class that implements the selector for the delegate object, following its forwarding
  // target: nil when none does (or for a class object).
  static Class* findSelector_v2(Sel sel, const platform::Id& target, bool followForwarding);
  // As above, one forwarding step; the target's own class when none implements it.
  static Class* findSelector(Sel sel, const platform::Id& target);

  // Exchange with a method of a replacement class.
  static bool swapInstanceMethod(Sel originalSel, Class* originalClass, Sel replacementSel,
                                 Class* replacementClass, bool insertIfOriginalNotPresent,
                                 bool checkSuperClasses);
  // Exchange with a block (receiver first, then the arguments); insert allowed by default.
  static bool swapInstanceMethodWithBlock(Sel originalSel, Class* originalClass,
                                          const platform::BlockRef& block,
                                          const Encoding& typeEncoding, Sel replacementSel,
                                          bool insertIfOriginalNotPresent = true);
  // Exchange with a bare implementation.
  static bool swapInstanceMethodWithImp(Sel originalSel, Class* originalClass, Imp imp,
                                        const Encoding& typeEncoding, Sel replacementSel,
                                        bool insertIfOriginalNotPresent = true,
                                        bool checkSuperClasses = false);
  static bool swapClassMethod(Sel originalSel, Class* originalClass, Sel replacementSel,
                              Class* replacementClass, bool insertIfOriginalNotPresent,
                              bool checkSuperClasses);

  // Forgets every exchanged pair.
  static void clearSwapCache();
  // Forgets the two pairs a restarted agent exchanges again: UIControl
  // addTarget:action:forControlEvents: and UIApplication sendEvent:.
  static void clearCacheOnShutdown();
};

// Holds a re-entry marker (the universal marker under `key`) on an object while one hooked call
// runs; only the outermost call of a nested chain (a subclass calling its hooked superclass, a
// forwarded call) sets it, and only that call reports.
class QVXReentryMarker {
 public:
  QVXReentryMarker(const platform::Id& object, const void* key) : object_(object), key_(key) {
    if (!object_ || platform::objc_getAssociatedObject(object_, key_)) return;
    platform::objc_setAssociatedObject(object_, key_, QVXSwapper::universalMarker(),
                                       platform::OBJC_ASSOCIATION_ASSIGN);
    outermost_ = true;
  }
  ~QVXReentryMarker() {
    if (outermost_) {
      platform::objc_setAssociatedObject(object_, key_, nullptr, platform::OBJC_ASSOCIATION_ASSIGN);
    }
  }
  QVXReentryMarker(const QVXReentryMarker&) = delete;
  QVXReentryMarker& operator=(const QVXReentryMarker&) = delete;
  bool outermost() const { return outermost_; }

 private:
  platform::Id object_;
  const void* key_;
  bool outermost_ = false;
};

// The demangling step of QVXSwapper::demangle: the Swift runtime's "swift_demangle" found in the
// process; the name itself when it is absent or gives nothing.
std::string swiftDemangle(const std::string& name);

namespace qvx_swapper_detail {
// The signature of the Swift runtime's demangler: UTF-8 name and length, output buffer and its
// size (none), flags; a malloc'd C string or null.
using SwiftDemangleFunction = char* (*)(const char*, std::size_t, char*, std::size_t*, uint32_t);
// Tests: the demangler to use instead of looking "swift_demangle" up (null: look it up).
void setSwiftDemangleForTesting(SwiftDemangleFunction function);
}  // namespace qvx_swapper_detail

}  // namespace qvx

/*
 * Puts hook code in the place of Objective-C methods while the original stays callable under a
 * second selector, and finds the class in which a hook belongs. Swaps from a replacement class
 * share one worker for instance and class methods; block swaps turn the block into an Imp and use
 * a second worker. Both hold the process-wide exchange lock, resolve the target class and look for
 * an earlier exchange. To exchange an existing method they then claim the pair in a name cache,
 * compare type encodings and call MethodExchange, giving the claim back on failure.
 */
#include "agent/classic/Quorvane/Instrumentation/qvx_swapper.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/ios-core/Swizzle/method_exchange.h"

namespace qvx {

using platform::Class;
using platform::Imp;
using platform::Method;
using platform::Sel;

namespace {

// Exchanged pairs: class name -> selector names, one table per kind of method.
class QVXSwapperCache {
 public:
  // YES when the pair was not recorded yet (it is now).
  bool allowForClass(const Class* cls, Sel sel, bool isInstanceMethod) {
    // Looking up and recording are one step under the lock, so of two threads asking for the same
    // pair only one gets YES.
    std::lock_guard guard(lock_);
    return table(isInstanceMethod)[cls->name()].insert(sel.name()).second;
  }
  void clearCacheForClass(const std::string& className, const std::string& selName,
                          bool isInstanceMethod) {
    std::lock_guard guard(lock_);
    auto& classes = table(isInstanceMethod);
    // Uses find and not the index operator, so that forgetting an unknown class adds no empty
    // entry.
    if (auto found = classes.find(className); found != classes.end()) found->second.erase(selName);
  }
  void reset() {
    std::lock_guard guard(lock_);
    cacheInstance_.clear();
    cacheStatic_.clear();
  }

 private:
  using Table = std::map<std::string, std::set<std::string>>;
  // Both callers hold lock_ before they ask for the table and keep it while they use the
  // reference.
  Table& table(bool isInstanceMethod) { return isInstanceMethod ? cacheInstance_ : cacheStatic_; }
  std::mutex lock_;
  Table cacheInstance_;
  Table cacheStatic_;
};

struct Members {
  platform::Id universalMarker;
  std::mutex blockSwappedDelegatesLock;
  std::set<std::string> blockSwappedDelegates;
  std::mutex memFreeLock;
  QVXSwapperCache swapperCache;
};

// Made once and never destroyed: hooks may run while the process exits.
Members& members() {
  static Members* m = [] {
    auto* made = new Members;
    made->universalMarker = platform::create<platform::NSObject>();
    return made;
  }();
  return *m;
}

std::atomic<qvx_swapper_detail::SwiftDemangleFunction> demanglerOverride{nullptr};

const char* nameOf(const Class* cls) {
  return platform::class_getName(cls);
}

// A proxy class stands for the class its `class` message names.
Class* unproxied(Class* cls) {
  if (cls && cls->isSubclassOf(platform::NSProxy::staticClass())) {
    return platform::msgSend<Class*>(cls, QVX_SEL("class"));
  }
  return cls;
}

// The first of the class's own methods (superclasses not searched) that `wanted` accepts.
template <class Wanted>
Method* firstOwnMethod(const Class* cls, Wanted wanted) {
  // The lock stays held while the predicate runs and is not recursive, so a predicate must not
  // start another method search.
  std::lock_guard guard(members().memFreeLock);
  for (Method* m : platform::class_copyMethodList(cls)) {
    if (wanted(*m)) return m;
  }
  return nullptr;
}

Method* ownMethod(Sel sel, const Class* cls) {
  if (cls == nullptr) {
    QVXLog(Warning, general, "targetClass is not a class object");
    return nullptr;
  }
  // A metaclass, which is what the class-method lookup passes in, is searched as it is. Only an
  // ordinary class is replaced by the one its proxy stands for.
  if (!cls->isMetaClass()) cls = unproxied(const_cast<Class*>(cls));
  return firstOwnMethod(cls,
                        [sel](const Method& m) { return platform::sel_isEqual(m.name(), sel); });
}

Method* ownMethodOfKind(Sel sel, const Class* cls, bool instance) {
  return instance ? QVXSwapper::getInstanceMethodForSelector(sel, cls)
                  : QVXSwapper::getClassMethodForSelector(sel, cls);
}

// The class an exchange is made in, and the original method found there (none: absent). NSObject
// is never searched.
std::pair<Class*, Method*> targetClass(Sel sel, Class* original, bool checkSuperClasses,
                                       bool instance) {
  // The given class comes first, whatever it is; the stop at NSObject applies to the climb above
  // it. A method found higher up makes that superclass the target, so the exchange then also
  // affects its other subclasses that inherit the method. When nothing is found the given class is
  // returned, as the place for an insertion.
  if (Method* m = ownMethodOfKind(sel, original, instance)) return {original, m};
  if (!checkSuperClasses) return {original, nullptr};
  for (Class* c = original->superclass(); c != nullptr && c->name() != "NSObject";
       c = c->superclass()) {
    if (Method* m = ownMethodOfKind(sel, c, instance)) return {c, m};
  }
  return {original, nullptr};
}

bool encodingsAgree(const QVXSwapper::Encoding& a, const QVXSwapper::Encoding& b) {
  return a == b;
}

// Logs that the exchange is in place and answers YES.
bool alreadyInstalled(Sel sel, const Class* cls) {
  QVXLog(All, hooks, "Quorvane %@ is already installed in %@", sel.name(), nameOf(cls));
  return true;
}

// Whether one of the class's own methods of the kind, other than the one under `except`, holds
// `imp`. The core module's engine keeps a replaced implementation under its backup selector: when
// that is ours, our hook is still in the chain below the core's, and exchanging again would make
// the chain call itself.
bool ownMethodHolds(const Class* cls, bool instance, Imp imp, Sel except) {
  // Class methods are the own methods of the metaclass, so that is where they are searched.
  const Class* holder = instance ? cls : platform::object_getClass(cls);
  if (holder == nullptr || imp == nullptr) return false;
  return firstOwnMethod(holder, [imp, except](const Method& m) {
           return m.implementation() == imp && !platform::sel_isEqual(m.name(), except);
         }) != nullptr;
}

// The cache step of a worker: records the pair, or finds it recorded (already installed). Past
// this step a refusal forgets the pair again, so a later attempt tries anew.
class PairClaim {
 public:
  // The pair is recorded on construction and stays recorded when this object goes away. Each
  // failing exit after a successful claim must therefore go through refuse(); otherwise later
  // calls would answer YES with no hook in place.
  PairClaim(Class* target, Sel sel, bool instance)
      : target_(target),
        sel_(sel),
        instance_(instance),
        claimed_(members().swapperCache.allowForClass(target, sel, instance)) {}
  bool claimed() const { return claimed_; }
  bool refuse() const {
    members().swapperCache.clearCacheForClass(target_->name(), sel_.name(), instance_);
    return false;
  }

 private:
  Class* target_;
  Sel sel_;
  bool instance_;
  bool claimed_;
};

// The texts of one kind of replacement-class exchange.
struct ExchangeTexts {
  // The order and the number of %@ in each text must fit the log calls of the shared worker: swap
  // and insertFailed take four values, addFailed three, inserting none and the others two.
  const char* swap;
  const char* noReplacement;
  const char* insertNotAllowed;
  const char* inserting;
  const char* alreadyContains;
  const char* insertFailed;
  const char* encodings;
  const char* addFailed;
};

constexpr ExchangeTexts kInstanceTexts{
    "Swap instance method [%@ %@] with [%@ %@]",
    "Replacement class %@ doesn't contain instance method %@",
    "Original class %@ doesn't contain instance method %@ and insert not allowed",
    "Original class doesn't contain instance method so inserting without swap",
    "Original class %@ already contains instance method %@ before swap",
    "Inserting instance method %@ from class %@ into class %@ with selector %@ failed",
    "Original instance method %@ and replacement instance method %@ encodings are not the same",
    "Inserting instance method %@ into class %@ using implementation of its instance method %@ "
    "failed"};

constexpr ExchangeTexts kClassTexts{
    "Swap class method [%@ %@] with [%@ %@]",
    "Replacement class %@ doesn't contain class method %@",
    "Original class %@ doesn't contain class method %@ and insert not allowed",
    "Original class doesn't contain class method so inserting without swap",
    "Original class %@ already contains class method %@ before swap",
    "Inserting class method %@ from class %@ into class %@ with selector %@ failed",
    "Original class method %@ and replacement class method %@ encodings are not the same",
    "Inserting class method %@ into class %@ using implementation of its method %@ failed"};

// Every method exchange in the process runs under the one exchange's lock: the asynchronous
// post-flight exchanges here on a global queue while the core and the replay install their hooks
// on the main thread, sometimes on the same selectors.
std::unique_lock<std::mutex> classicExchangeLock() {
  return std::unique_lock(QVXCore::swizzleEngineLock());
}

// The worker of both replacement-class exchanges.
bool swapFromReplacementClass(Sel originalSel, Class* originalClass, Sel replacementSel,
                              Class* replacementClass, bool insert, bool checkSuperClasses,
                              bool instance) {
  QVXSwapper::initMembers();
  // Taken before the short locks of the cache and the method search, and held to the end, so that
  // checks and exchange see the same method tables. The mutex is not recursive: a thread that
  // already holds it must not enter here.
  const auto exchanging = classicExchangeLock();
  const ExchangeTexts& texts = instance ? kInstanceTexts : kClassTexts;
  // Proxies are resolved up front, so that the search, the cache key and the exchange all mean the
  // represented class.
  if (instance) {
    originalClass = unproxied(originalClass);
    replacementClass = unproxied(replacementClass);
  }
  QVXLog(All, hooks, texts.swap, nameOf(originalClass), originalSel.name(),
         nameOf(replacementClass), replacementSel.name());
  // The replacement must be an own method of its class; an inherited one is not found.
  Method* replacement = ownMethodOfKind(replacementSel, replacementClass, instance);
  if (replacement == nullptr) {
    QVXLog(Severe, hooks, texts.noReplacement, nameOf(replacementClass), replacementSel.name());
    return false;
  }
  // Has to come before targetClass, which calls superclass() on this class when it climbs.
  if (originalClass == nullptr) return false;
  const std::string newEncoding = replacement->typeEncoding();
  const Imp newImp = replacement->implementation();
  const auto [target, original] = targetClass(originalSel, originalClass, checkSuperClasses,
                                              instance);
  if (original == nullptr) {
    if (!insert) {
      QVXLog(Severe, hooks, texts.insertNotAllowed, nameOf(target), originalSel.name());
      return false;
    }
    QVXLog(All, hooks, "%@", texts.inserting);
  }
  const Imp originalImp = original ? original->implementation() : nullptr;
  // The original selector already leads to the new code. Exchanging again would store the hook as
  // its own original, and calling through would never end.
  if (original != nullptr && originalImp == newImp) return alreadyInstalled(originalSel, target);
  // Finds the hook when another exchange has since moved it under some other selector. The
  // replacement selector is left out: new code found there shows no finished exchange and leads to
  // the refusal further down.
  if (ownMethodHolds(target, instance, newImp, replacementSel)) {
    return alreadyInstalled(originalSel, target);
  }
  const PairClaim claim(target, originalSel, instance);
  if (!claim.claimed()) return alreadyInstalled(originalSel, target);
  // The runtime keeps class methods on the metaclass, so adding or exchanging one has to be done
  // there.
  Class* methodHolder = instance ? target : target->metaclass();
  Method* existing = ownMethodOfKind(replacementSel, target, instance);
  // The replacement selector is needed to store the original code. A class method already under
  // that name is refused in any case; an instance method is refused only if it is the new code
  // itself, and otherwise has its implementation overwritten by the exchange.
  if (existing != nullptr && (!instance || existing->implementation() == newImp)) {
    QVXLog(Severe, hooks, texts.alreadyContains, nameOf(target), replacementSel.name());
    return claim.refuse();
  }
  if (original == nullptr) {
    // With no original there is nothing to keep, so the new code goes straight under the original
    // selector and the claim stays. class_addMethod fails when the class itself already has a
    // method of that name.
    if (platform::class_addMethod(methodHolder, originalSel, newImp, newEncoding)) return true;
    QVXLog(Severe, hooks, texts.insertFailed, replacementSel.name(), nameOf(replacementClass),
           nameOf(target), originalSel.name());
    return claim.refuse();
  }
  const std::string originalEncoding = original->typeEncoding();
  // Encodings are compared as whole strings: "v24@0:8@16" and "v24@0:8q16" differ in the type of
  // the last argument, and code built for one would misread the call of the other.
  if (!encodingsAgree(originalEncoding, newEncoding)) {
    QVXLog(Severe, hooks, texts.encodings, originalSel.name(), replacementSel.name());
    return claim.refuse();
  }
  if (existing != nullptr) {
    QVXLog(All, hooks,
           "Original class %@ already contains instance method %@ before swap, but has different "
           "implementation.Changing implementation to match originalImplementation(%@)",
           nameOf(target), replacementSel.name(), originalSel.name());
  } else {
    QVXLog(All, hooks, "Swapping methods in %@", nameOf(target));
  }
  // The replacement selector keeps the original code: the existing method, or one added now.
  if (!MethodExchange::exchangeSelector(methodHolder, original, newImp, newEncoding,
                                        {existing, methodHolder, replacementSel})) {
    QVXLog(Severe, hooks, texts.addFailed, replacementSel.name(), nameOf(target),
           originalSel.name());
    return claim.refuse();
  }
  return true;
}

// The Swift runtime's demangler, or null.
qvx_swapper_detail::SwiftDemangleFunction lookUpSwiftDemangle(bool* libraryMissing) {
  // A function set through setSwiftDemangleForTesting takes precedence, and the dynamic library is
  // then not consulted.
  if (auto injected = demanglerOverride.load()) return injected;
  void* handle = ::dlopen(nullptr, RTLD_NOW);
  if (handle == nullptr) {
    *libraryMissing = true;
    return nullptr;
  }
  // A null path opens the running program itself, which stays loaded, so the function pointer
  // remains usable after dlclose. A missing symbol gives null without setting libraryMissing,
  // which lets the caller log the two cases apart.
  auto function =
      reinterpret_cast<qvx_swapper_detail::SwiftDemangleFunction>(::dlsym(handle, "swift_demangle"));
  ::dlclose(handle);
  return function;
}

}  // namespace

namespace qvx_swapper_detail {
void setSwiftDemangleForTesting(SwiftDemangleFunction function) {
  demanglerOverride.store(function);
}
}  // namespace qvx_swapper_detail

void QVXSwapper::initMembers() {
  (void)members();
}

const platform::Id& QVXSwapper::universalMarker() {
  return members().universalMarker;
}

QVXSwapper::Encoding QVXSwapper::getMethodEncodingForBlock(const platform::BlockRef& block) {
  if (!block) return std::nullopt;
  // Turns a block signature into a method encoding. A block receives itself first and the object
  // second, while a method receives the object and then its selector. So "v24@?0@8@16" becomes
  // "v24@0:8@16", which can be compared with the encoding of the method to be replaced. Quoted
  // class names are stripped first, as they would spoil that comparison.
  auto stripped = QVXGlobals::stringByStrippingQuottedSubstring(block->signature());
  if (!stripped) return std::nullopt;
  std::string& text = *stripped;
  for (std::size_t at = text.find("@?0@"); at != std::string::npos; at = text.find("@?0@", at)) {
    text.replace(at, 4, "@0:");
    // Continues behind the three characters just written.
    at += 3;
  }
  return text;
}

// Asks and records in one step: NO for the first call with a class and marker, YES from then on.
// Generic arguments are dropped from the key, so after "List<Int>" a call for "List<String>" with
// the same marker already answers YES. A null class is recorded under the name "(null)".
bool QVXSwapper::isDelegateClass(const Class* cls, const std::string& marker) {
  initMembers();
  const std::string name = stripGenerics(demangle(cls ? cls->name() : std::string("(null)")));
  const std::string key = marker + name;
  auto& m = members();
  std::lock_guard guard(m.blockSwappedDelegatesLock);
  return !m.blockSwappedDelegates.insert(key).second;
}

bool QVXSwapper::isDelegateClassRecorded(const Class* cls, const std::string& marker) {
  initMembers();
  // The key must be built just as in isDelegateClass, or recorded classes would not be found. This
  // call only looks and records nothing.
  const std::string key =
      marker + stripGenerics(demangle(cls ? cls->name() : std::string("(null)")));
  auto& m = members();
  std::lock_guard guard(m.blockSwappedDelegatesLock);
  return m.blockSwappedDelegates.count(key) != 0;
}

// Replaces each outermost pair of angle brackets and its content by "<>". In "Foo<Bar<Int>>" the
// first bracket opens at 3, the counts meet again at 12, and the result is "Foo<>". "A<B>.C<D>"
// gives "A<>.C<>", as the second segment starts behind the first closing bracket.
std::string QVXSwapper::stripGenerics(const std::string& name) {
  std::string result;
  std::size_t segmentStart = 0;
  std::ptrdiff_t firstOpen = -1;
  int opens = 0;
  int closes = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '<') {
      if (++opens == 1) firstOpen = static_cast<std::ptrdiff_t>(i);
    } else if (name[i] == '>') {
      ++closes;
    }
    // The counts are also equal before any bracket was seen; the test of firstOpen keeps that from
    // counting as a closed group.
    if (opens == closes && firstOpen >= 0 && firstOpen < static_cast<std::ptrdiff_t>(i) &&
        segmentStart <= static_cast<std::size_t>(firstOpen)) {
      result.append(name, segmentStart, static_cast<std::size_t>(firstOpen) - segmentStart);
      result += "<>";
      segmentStart = i + 1;
      firstOpen = -1;
      opens = 0;
      closes = 0;
    }
  }
  // No group was closed, as in "UIButton" or "Foo<Bar", so the name is kept as it is.
  if (result.empty()) result = name;
  QVXLog(All, hooks, "generics name cleanup: %@ => %@", name, result);
  return result;
}

std::string QVXSwapper::demangle(const std::string& name) {
  // Only names with a leading underscore go to the demangler, such as "_TtC5MyApp4View", which
  // reads "MyApp.View". The test for an empty name protects the access to the first character.
  if (name.empty() || name[0] != '_') return name;
  std::string readable = swiftDemangle(name);
  QVXLog(All, hooks, "demangling: %@ => %@", name, readable);
  return readable;
}

std::string swiftDemangle(const std::string& name) {
  bool libraryMissing = false;
  const auto function = lookUpSwiftDemangle(&libraryMissing);
  if (libraryMissing) {
    QVXLog(Severe, hooks, "can't load default dynamic library");
    return name;
  }
  if (function == nullptr) {
    QVXLog(Severe, hooks, "can't load swift_demangle");
    return name;
  }
  // Without an output buffer the Swift runtime allocates the result with malloc, so it is copied
  // and then freed here. Null means the name is no Swift symbol, and the name itself is the
  // answer.
  char* demangled = function(name.data(), name.size(), nullptr, nullptr, 0);
  if (demangled == nullptr) {
    QVXLog(Info, hooks, "can't demangle swift symbol -> not mangled?: %@", name);
    return name;
  }
  std::string result(demangled);
  std::free(demangled);
  return result;
}

Method* QVXSwapper::getInstanceMethodForSelector(Sel sel, const Class* cls) {
  initMembers();
  return ownMethod(sel, cls);
}

Method* QVXSwapper::getClassMethodForSelector(Sel sel, const Class* cls) {
  initMembers();
  // Null goes straight to ownMethod, which logs the warning and answers null.
  if (cls == nullptr) return ownMethod(sel, nullptr);
  return ownMethod(sel, platform::object_getClass(cls));
}

namespace {

bool isClassObject(const platform::Id& target) {
  if (dynamic_cast<const Class*>(target.get()) == nullptr) return false;
  QVXLog(Warning, general, "target is not an instance object");
  return true;
}

// The class of the object (the represented one for a proxy).
Class* classOfTarget(const platform::Id& target) {
  // The runtime gives the proxy's own class; sending `class` to the object lets the proxy name the
  // class it represents.
  Class* cls = platform::object_getClass(target);
  if (cls && cls->isSubclassOf(platform::NSProxy::staticClass())) {
    return platform::msgSend<Class*>(target, QVX_SEL("class"));
  }
  return cls;
}

// The first class from `cls` up (NSObject excluded) that itself has the instance method.
Class* implementingClass(Sel sel, Class* cls) {
  for (Class* c = cls; c != nullptr && c->name() != "NSObject"; c = c->superclass()) {
    if (QVXSwapper::getInstanceMethodForSelector(sel, c)) return c;
  }
  return nullptr;
}

platform::Id forwardingTarget(const platform::Id& target, Sel sel) {
  return platform::msgSend<platform::Id>(target, QVX_SEL("forwardingTargetForSelector:"), sel);
}

}  // namespace

// Answers the object's own class when no class up to NSObject has the method, so a caller cannot
// tell from the result that it was found. Null is returned for a null target or a class object.
Class* QVXSwapper::findSelector(Sel sel, const platform::Id& target) {
  if (!target || isClassObject(target)) return nullptr;
  Class* own = classOfTarget(target);
  Class* start = own;
  // Only methods of the class itself count here. For an inherited one the forwarding target is
  // asked too, and if that is another object, the search starts from its class and leaves out the
  // superclasses of the first.
  if (!getInstanceMethodForSelector(sel, own)) {
    const platform::Id forward = forwardingTarget(target, sel);
    if (forward && forward != target) {
      QVXLog(All, hooks, "Swapping target for forwarding target - %@", forward);
      start = classOfTarget(forward);
    }
  }
  if (Class* found = implementingClass(sel, start)) return found;
  return own;
}

// Unlike findSelector, searches the object's whole class chain before it turns to the forwarding
// target, can follow several forwarding steps, and answers null when nothing is found.
Class* QVXSwapper::findSelector_v2(Sel sel, const platform::Id& target, bool followForwarding) {
  if (!target || isClassObject(target)) return nullptr;
  platform::Id current = target;
  // Each object is searched once, so a forwarding cycle ends.
  std::set<const platform::Object*> searched;
  while (current && searched.insert(current.get()).second) {
    const platform::Id forward = forwardingTarget(current, sel);
    if (Class* found = implementingClass(sel, classOfTarget(current))) return found;
    // Ends at an object that forwards to nothing or to itself, or after the first object when
    // forwarding is not to be followed.
    if (!followForwarding || !forward || forward == current) return nullptr;
    current = forward;
  }
  return nullptr;
}

bool QVXSwapper::swapInstanceMethod(Sel originalSel, Class* originalClass, Sel replacementSel,
                                    Class* replacementClass, bool insertIfOriginalNotPresent,
                                    bool checkSuperClasses) {
  return swapFromReplacementClass(originalSel, originalClass, replacementSel, replacementClass,
                                  insertIfOriginalNotPresent, checkSuperClasses, true);
}

bool QVXSwapper::swapClassMethod(Sel originalSel, Class* originalClass, Sel replacementSel,
                                 Class* replacementClass, bool insertIfOriginalNotPresent,
                                 bool checkSuperClasses) {
  return swapFromReplacementClass(originalSel, originalClass, replacementSel, replacementClass,
                                  insertIfOriginalNotPresent, checkSuperClasses, false);
}

bool QVXSwapper::swapInstanceMethodWithBlock(Sel originalSel, Class* originalClass,
                                             const platform::BlockRef& block,
                                             const Encoding& typeEncoding, Sel replacementSel,
                                             bool insertIfOriginalNotPresent) {
  if (!block) return false;
  // Superclasses are not searched for block swaps: a method that is only inherited counts as
  // absent and is inserted into the given class if that is allowed.
  return swapInstanceMethodWithImp(originalSel, originalClass,
                                   platform::imp_implementationWithBlock(block), typeEncoding,
                                   replacementSel, insertIfOriginalNotPresent, false);
}

bool QVXSwapper::swapInstanceMethodWithImp(Sel originalSel, Class* originalClass, Imp imp,
                                           const Encoding& typeEncoding, Sel replacementSel,
                                           bool insertIfOriginalNotPresent,
                                           bool checkSuperClasses) {
  initMembers();
  const auto exchanging = classicExchangeLock();
  QVXLog(All, hooks, "Swap instance [%@ %@] with block using selector %@", nameOf(originalClass),
         originalSel.name(), replacementSel.name());
  if (originalClass == nullptr || imp == nullptr) return false;
  const auto [target, original] = targetClass(originalSel, originalClass, checkSuperClasses, true);
  // A method whose implementation is the runtime's forwarding entry has no code of its own to
  // keep, so it is treated as absent.
  const bool present = original != nullptr && !original->implementation()->isForwarding();
  if (!present) {
    if (!insertIfOriginalNotPresent) {
      QVXLog(All, hooks,
             "Original class %@ does not contain method %@ and we do NOT want to insert. NOT "
             "swizzling this.",
             nameOf(target), originalSel.name());
      return false;
    }
    QVXLog(All, hooks, "Original class %@ does not contain method %@ so inserting without swap",
           nameOf(target), originalSel.name());
    // Such a forwarding method already occupies the selector and class_addMethod would fail, so
    // its implementation is set directly. Its type encoding stays the old one.
    if (original != nullptr) {
      platform::method_setImplementation(original, imp);
      return true;
    }
    if (platform::class_addMethod(target, originalSel, imp, typeEncoding.value_or(""))) return true;
    QVXLog(Severe, hooks, "Inserting bare instance method %@ into class %@ failed",
           originalSel.name(), nameOf(target));
    return false;
  }
  Method* replacement = getInstanceMethodForSelector(replacementSel, target);
  // Real code under the replacement selector is the mark of an earlier exchange. Comparing
  // implementations would not show it, since each call for a block makes a new Imp.
  if (replacement != nullptr && !replacement->implementation()->isForwarding()) {
    return alreadyInstalled(originalSel, target);
  }
  const PairClaim claim(target, originalSel, true);
  if (!claim.claimed()) return alreadyInstalled(originalSel, target);
  const std::string originalEncoding = original->typeEncoding();
  // A missing encoding never equals the original's, so a block without a usable signature is
  // refused here, whereas the insertion above accepts it with an empty encoding.
  if (!encodingsAgree(originalEncoding, typeEncoding)) {
    QVXLog(Severe, hooks, "Original instance method %@ encoding does not match replacement",
           originalSel.name());
    return claim.refuse();
  }
  QVXLog(All, hooks, "Swapping methods in %@", nameOf(target));
  if (!MethodExchange::exchangeSelector(target, original, imp, originalEncoding,
                                        {replacement, target, replacementSel})) {
    QVXLog(Severe, hooks,
           "Inserting instance method %@ into class %@ using implementation of its instance "
           "method %@ failed",
           replacementSel.name(), nameOf(target), originalSel.name());
    return claim.refuse();
  }
  return true;
}

// Forgets the recorded pairs only; no method is exchanged back. A later swap still recognises a
// hook that is in place by looking at the methods of the class.
void QVXSwapper::clearSwapCache() {
  members().swapperCache.reset();
}

// Drops just these two pairs and keeps the rest of the cache. The names must match those recorded
// by the swap, which uses the class that holds the method.
void QVXSwapper::clearCacheOnShutdown() {
  auto& cache = members().swapperCache;
  cache.clearCacheForClass("UIControl", "addTarget:action:forControlEvents:", true);
  cache.clearCacheForClass("UIApplication", "sendEvent:", true);
}

}  // namespace qvx

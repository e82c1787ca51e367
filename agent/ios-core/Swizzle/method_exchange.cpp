/*
 * Leads an app method's selector to a twin implementation and later undoes it, keeping the
 * replaced implementation in a backup method so that it stays callable. Installing and restoring
 * both look up the methods they need first and throw a SwizzleInstrumentorError before the first
 * write, so a failed pair leaves its methods as they were. The list forms run pair by pair through
 * the templates of the header, which add rollback and error collection. Nothing here takes the
 * mutex itself: the engine holds lock() around the whole change.
 */
#include "agent/ios-core/Swizzle/method_exchange.h"

#include "platform/runtime/runtime_functions.h"

namespace qvx {

namespace {

using platform::Class;
using platform::Imp;
using platform::Method;
using platform::Sel;

// The separator goes before each part except the first, so "a" and "b" give "a, b" and an empty
// list gives an empty text.
std::string joinedTexts(const std::vector<std::string>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) text += ", ";
    text += parts[i];
  }
  return text;
}

const char* errorCaseName(SwizzleInstrumentorError::Kind kind) {
  switch (kind) {
    case SwizzleInstrumentorError::Kind::noOriginalMethodDeclared:
      return "noOriginalMethodDeclared";
    case SwizzleInstrumentorError::Kind::noNewMethodMethodDeclared:
      return "noNewMethodMethodDeclared";
    case SwizzleInstrumentorError::Kind::noBackUpMethodDeclared:
      return "noBackUpMethodDeclared";
    case SwizzleInstrumentorError::Kind::unSwizzlingErrors:
      return "unSwizzlingErrors";
  }
  return "";
}

// The lookup includes inherited methods, so the result may belong to a superclass;
// exchangeSelector deals with that case.
Method* originalMethodOf(const SwizzledMethod& original) {
  Method* method = platform::class_getInstanceMethod(original.ownerClass, original.selector);
  if (method == nullptr) {
    throw SwizzleInstrumentorError::noOriginalMethod(original.selector.name(),
                                                     exchangeTypeName(original.ownerClass));
  }
  return method;
}

// The backup is looked up in the twin's class and must fit the original, because it will carry the
// original's implementation and be called in its place.
Method* backupMethodOf(const SwizzledMethod& original, const Class* backupClass,
                       const std::string& backupName, const Method* originalMethod) {
  Method* method =
      fittingMethod(backupClass, platform::sel_registerName(backupName), originalMethod);
  if (method == nullptr) {
    throw SwizzleInstrumentorError::noBackUpMethod(exchangeTypeName(original.ownerClass),
                                                   backupName, exchangeTypeName(backupClass));
  }
  return method;
}

}  // namespace

// Errors ------------------------------------------------------------------------------------------

SwizzleInstrumentorError SwizzleInstrumentorError::noOriginalMethod(std::string selector,
                                                                    std::string cls) {
  // The payload order matters to errorDescription: here the selector comes first and the class
  // second, while the other two factories start with the original's class.
  return {Kind::noOriginalMethodDeclared, {std::move(selector), std::move(cls)}};
}

SwizzleInstrumentorError SwizzleInstrumentorError::noNewMethod(std::string originalClass,
                                                               std::string twinSelector,
                                                               std::string twinClass) {
  return {Kind::noNewMethodMethodDeclared,
          {std::move(originalClass), std::move(twinSelector), std::move(twinClass)}};
}

SwizzleInstrumentorError SwizzleInstrumentorError::noBackUpMethod(std::string originalClass,
                                                                  std::string backupSelector,
                                                                  std::string twinClass) {
  return {Kind::noBackUpMethodDeclared,
          {std::move(originalClass), std::move(backupSelector), std::move(twinClass)}};
}

SwizzleInstrumentorError SwizzleInstrumentorError::unSwizzling(
    std::vector<SwizzleInstrumentorError> errors) {
  // The failures are kept whole in errors_ and the payload stays empty, so both text functions
  // read errors_ for this kind.
  SwizzleInstrumentorError error(Kind::unSwizzlingErrors, {});
  error.errors_ = std::move(errors);
  return error;
}

std::string SwizzleInstrumentorError::errorDescription() const {
  const auto& p = payload_;
  switch (kind_) {
    case Kind::noOriginalMethodDeclared:
      return "Failed to Swizzle \"" + p[1] + "\" class. No \"" + p[0] + "\" selector found";
    case Kind::noNewMethodMethodDeclared:
      return "Fail Swizzling class \"" + p[0] + "\". No \"" + p[1] +
             "\" selector found in class \"" + p[2] + "\"";
    case Kind::noBackUpMethodDeclared:
      return "Fail Swizzling class " + p[0] + ". No backUp selector \"" + p[1] +
             "\" found in class \"" + p[2] + "\"";
    case Kind::unSwizzlingErrors: {
      std::vector<std::string> texts;
      // Nested failures appear in their short text form, not as full descriptions.
      for (const auto& error : errors_) texts.push_back(error.textForm());
      return "Instrumentor failed to un-swizzle due to these errors:[" + joinedTexts(texts) + "]";
    }
  }
  return {};
}

// Gives, for example, noOriginalMethodDeclared(load, Page) for the payload "load" and "Page"; a
// collection recurses into its errors and puts them in square brackets.
std::string SwizzleInstrumentorError::textForm() const {
  if (kind_ == Kind::unSwizzlingErrors) {
    std::vector<std::string> texts;
    for (const auto& error : errors_) texts.push_back(error.textForm());
    return std::string(errorCaseName(kind_)) + "([" + joinedTexts(texts) + "])";
  }
  return std::string(errorCaseName(kind_)) + "(" + joinedTexts(payload_) + ")";
}

std::string exchangeTypeName(const Class* cls) {
  return cls ? cls->typeName() : std::string("nil");
}

Method* fittingMethod(const Class* cls, Sel sel, const Method* original) {
  Method* method = platform::class_getInstanceMethod(cls, sel);
  if (method == nullptr || original == nullptr) return method;
  const Imp mine = method->implementation();
  const Imp theirs = original->implementation();
  // Both the encoding and the C++ call form must match, and the null checks have to come before
  // typeKey() is read. A method without an implementation therefore never fits a given original.
  const bool fits = method->typeEncoding() == original->typeEncoding() && mine && theirs &&
                    mine->typeKey() == theirs->typeKey();
  return fits ? method : nullptr;
}

// The exchange
// -------------------------------------------------------------------------------------

bool MethodExchange::exchangeSelector(Class* cls, Method* original, Imp imp,
                                      std::string_view typeEncoding, const ExchangeBackup& backup) {
  // Read before any write, since the original's method may be overwritten below and the backup
  // needs the implementation it had until now.
  const Imp originalImp = original->implementation();
  if (backup.method != nullptr) {
    platform::method_setImplementation(backup.method, originalImp);
  } else if (!platform::class_addMethod(backup.holder, backup.selector, originalImp,
                                        original->typeEncoding())) {
    return false;
  }
  // class_addMethod succeeds only when cls has no method of its own under this name, which is the
  // inherited case: cls gets an override and the superclass's method stays untouched. When cls
  // defines the method itself, the add is refused and its implementation is replaced in place.
  if (!platform::class_addMethod(cls, original->name(), imp, typeEncoding)) {
    platform::method_setImplementation(original, imp);
  }
  return true;
}

void MethodExchange::install(const SwizzledMethod& original, const SwizzledMethod& twin,
                             const ExchangeFace& face) const {
  const std::string backupName = face.backupName(original.ownerClass, original.selector);
  // Told before the lookups, so a report here does not mean that the exchange succeeded.
  if (face.willExchange) face.willExchange(original.selector, backupName);
  Method* originalMethod = originalMethodOf(original);
  Method* twinMethod = fittingMethod(twin.ownerClass, twin.selector, originalMethod);
  if (twinMethod == nullptr) {
    throw SwizzleInstrumentorError::noNewMethod(exchangeTypeName(original.ownerClass),
                                                twin.selector.name(),
                                                exchangeTypeName(twin.ownerClass));
  }
  Method* backupMethod = backupMethodOf(original, twin.ownerClass, backupName, originalMethod);
  // This is not a two-way swap. With implementations A in the original, T in the twin and B in the
  // backup, the result is T, T and A: the twin keeps its own, and B is overwritten. The holder and
  // selector may stay empty because a backup method is given, and in that case exchangeSelector
  // always returns true.
  exchangeSelector(original.ownerClass, originalMethod, twinMethod->implementation(),
                   platform::method_getTypeEncoding(twinMethod), {backupMethod, nullptr, {}});
}

void MethodExchange::restore(const SwizzledMethod& original, const SwizzledMethod& twin,
                             const ExchangeFace& face) const {
  const std::string backupName = face.backupName(original.ownerClass, original.selector);
  if (face.willRestore) face.willRestore(original.selector);
  Method* originalMethod = originalMethodOf(original);
  Method* backupMethod = backupMethodOf(original, twin.ownerClass, backupName, originalMethod);
  Method* twinMethod = platform::class_getInstanceMethod(twin.ownerClass, twin.selector);
  const Imp twinImp = twinMethod ? twinMethod->implementation() : nullptr;
  Method* holder = originalMethod;
  // The original selector no longer leads to the twin, so another hook has changed it since;
  // writing the backup there would cut that hook out.
  if (twinImp && originalMethod->implementation() != twinImp) {
    holder = nullptr;
    for (Method* method : platform::class_copyMethodList(original.ownerClass)) {
      // Looks among the class's own methods for the one that now carries the twin's
      // implementation. The twin's method itself is skipped, as it still holds that implementation
      // and would match when both share a class.
      if (method != twinMethod && method->implementation() == twinImp) holder = method;
    }
    if (holder == nullptr) return;
  }
  // Only the implementation is put back. An override that the install added for an inherited
  // original stays in the class and leads to the superclass's implementation as it was at install
  // time.
  platform::method_setImplementation(holder, backupMethod->implementation());
}

void MethodExchange::installAll(const std::vector<SwizzledMethod>& selectors,
                                const std::vector<SwizzledMethod>& with,
                                const ExchangeFace& face) const {
  swizzlePairs(
      selectors, with,
      [&](const SwizzledMethod& original, const SwizzledMethod& twin) {
        // If the third of three pairs throws, the first two are handed to restoreAll. It receives
        // the full twin list, but pairing stops at the shorter list, so each original still meets
        // its own twin.
        install(original, twin, face);
      },
      [&](const auto& installed, const auto& twins) { restoreAll(installed, twins, face); });
}

void MethodExchange::restoreAll(const std::vector<SwizzledMethod>& selectors,
                                const std::vector<SwizzledMethod>& from,
                                const ExchangeFace& face) const {
  // Only a SwizzleInstrumentorError is collected while the loop goes on; an exception of another
  // type ends it at once.
  unswizzlePairs(selectors, from, [&](const SwizzledMethod& original, const SwizzledMethod& twin) {
    restore(original, twin, face);
  });
}

}  // namespace qvx

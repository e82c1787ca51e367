#include "agent/ios-core/Swizzle/swizzle_instrumentor.h"

#include <exception>
#include <functional>

#include "agent/ios-core/Assembly/assembly.h"
#include "platform/runtime/exception.h"
#include "platform/runtime/runtime_functions.h"

namespace qvx {

namespace {

using platform::Class;
using platform::Imp;
using platform::Method;
using platform::Sel;

std::string typeNameOf(const Class* cls) {
  return cls ? cls->typeName() : std::string("nil");
}

std::string keyOf(const Class* cls) {
  return std::string(platform::class_getName(cls)) + "_swizzled";
}

void log(void (LoggerProtocol::*level)(LogCategory, std::string_view, int64_t, std::string_view),
         LogCategory category, int64_t line, const std::string& message) {
  ((*Assembly::shared().getLogger()).*level)(category, __FILE__, line, message);
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) text += ", ";
    text += parts[i];
  }
  return text;
}

const char* caseName(SwizzleInstrumentorError::Kind kind) {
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

}  // namespace

// Errors ------------------------------------------------------------------------------------------

SwizzleInstrumentorError SwizzleInstrumentorError::noOriginalMethod(std::string selector,
                                                                    std::string cls) {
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
      return "Fail Swizzling class \"" + p[0] + "\". No \"" + p[1] + "\" selector found in class \"" +
             p[2] + "\"";
    case Kind::noBackUpMethodDeclared:
      return "Fail Swizzling class " + p[0] + ". No backUp selector \"" + p[1] +
             "\" found in class \"" + p[2] + "\"";
    case Kind::unSwizzlingErrors: {
      std::vector<std::string> texts;
      for (const auto& error : errors_) texts.push_back(error.textForm());
      return "Instrumentor failed to un-swizzle due to these errors:[" + joined(texts) + "]";
    }
  }
  return {};
}

std::string SwizzleInstrumentorError::textForm() const {
  if (kind_ == Kind::unSwizzlingErrors) {
    std::vector<std::string> texts;
    for (const auto& error : errors_) texts.push_back(error.textForm());
    return std::string(caseName(kind_)) + "([" + joined(texts) + "])";
  }
  return std::string(caseName(kind_)) + "(" + joined(payload_) + ")";
}

Method* fittingMethod(const Class* cls, Sel sel, const Method* original) {
  Method* method = platform::class_getInstanceMethod(cls, sel);
  if (method == nullptr || original == nullptr) return method;
  const Imp mine = method->implementation();
  const Imp theirs = original->implementation();
  const bool fits = method->typeEncoding() == original->typeEncoding() && mine && theirs &&
                    mine->typeKey() == theirs->typeKey();
  return fits ? method : nullptr;
}

std::string backupSelectorName(const Class* cls, Sel selector) {
  return std::string("backupQuorvaneCore_") + platform::class_getName(cls) + "_" + selector.name();
}

platform::Sel backupSelector(const Class* cls, Sel selector) {
  return platform::sel_registerName(backupSelectorName(cls, selector));
}

// The engine ----------------------------------------------------------------------------------------

bool SwizzleInstrumentor::isClassSwizzled(const Class* cls) const {
  std::lock_guard guard(setLock_);
  return classesSwizzled_.count(keyOf(cls)) != 0;
}

void SwizzleInstrumentor::markClassAsSwizzled(const Class* cls) {
  std::lock_guard guard(setLock_);
  classesSwizzled_.insert(keyOf(cls));
}

void SwizzleInstrumentor::markClassAsNotSwizzled(const Class* cls) {
  std::lock_guard guard(setLock_);
  classesSwizzled_.erase(keyOf(cls));
}

void SwizzleInstrumentor::swizzleSelector(Sel original, Class* originalClass, Sel twin,
                                          Class* twinClass) {
  const std::string backupName = backupSelectorName(originalClass, original);
  log(&LoggerProtocol::info, LogCategory::tracking, __LINE__,
      "Swizzling " + original.name() + ". The original implementation will be in " + backupName);
  Method* originalMethod = platform::class_getInstanceMethod(originalClass, original);
  if (originalMethod == nullptr) {
    throw SwizzleInstrumentorError::noOriginalMethod(original.name(), typeNameOf(originalClass));
  }
  Method* twinMethod = fittingMethod(twinClass, twin, originalMethod);
  if (twinMethod == nullptr) {
    throw SwizzleInstrumentorError::noNewMethod(typeNameOf(originalClass), twin.name(),
                                                typeNameOf(twinClass));
  }
  Method* backupMethod =
      fittingMethod(twinClass, platform::sel_registerName(backupName), originalMethod);
  if (backupMethod == nullptr) {
    throw SwizzleInstrumentorError::noBackUpMethod(typeNameOf(originalClass), backupName,
                                                   typeNameOf(twinClass));
  }
  const Imp originalImp = originalMethod->implementation();
  const Imp twinImp = twinMethod->implementation();
  // The backup holds the original before the original selector leads to the twin, so a call on
  // another thread always reaches a working implementation.
  platform::method_setImplementation(backupMethod, originalImp);
  if (!platform::class_addMethod(originalClass, original, twinImp,
                                 platform::method_getTypeEncoding(twinMethod))) {
    platform::method_setImplementation(originalMethod, twinImp);
  }
}

void SwizzleInstrumentor::unswizzleSelector(Sel original, Class* originalClass, Sel twin,
                                            Class* twinClass) {
  const std::string backupName = backupSelectorName(originalClass, original);
  log(&LoggerProtocol::info, LogCategory::tracking, __LINE__, "UnSwizzling " + original.name());
  Method* originalMethod = platform::class_getInstanceMethod(originalClass, original);
  if (originalMethod == nullptr) {
    throw SwizzleInstrumentorError::noOriginalMethod(original.name(), typeNameOf(originalClass));
  }
  Method* backupMethod =
      fittingMethod(twinClass, platform::sel_registerName(backupName), originalMethod);
  if (backupMethod == nullptr) {
    throw SwizzleInstrumentorError::noBackUpMethod(typeNameOf(originalClass), backupName,
                                                   typeNameOf(twinClass));
  }
  // Another hook may have exchanged the original selector after ours (the classic core's hooks
  // do): the twin's implementation then sits under that hook's selector. Only the method that
  // holds the twin gets the original back, so the other hook stays in the chain.
  Method* twinMethod = platform::class_getInstanceMethod(twinClass, twin);
  const Imp twinImp = twinMethod ? twinMethod->implementation() : nullptr;
  Method* holder = originalMethod;
  if (twinImp && originalMethod->implementation() != twinImp) {
    holder = nullptr;
    for (Method* method : platform::class_copyMethodList(originalClass)) {
      if (method != twinMethod && method->implementation() == twinImp) holder = method;
    }
    if (holder == nullptr) return;  // the twin is in no chain any more
  }
  platform::method_setImplementation(holder, backupMethod->implementation());
}

void SwizzleInstrumentor::swizzle(const std::vector<SwizzledMethod>& selectors,
                                  const std::vector<SwizzledMethod>& with) {
  swizzlePairs(
      selectors, with,
      [this](const SwizzledMethod& original, const SwizzledMethod& twin) {
        swizzleSelector(original.selector, original.ownerClass, twin.selector, twin.ownerClass);
      },
      [this](const auto& installed, const auto& twins) { unswizzle(installed, twins); });
}

void SwizzleInstrumentor::unswizzle(const std::vector<SwizzledMethod>& selectors,
                                    const std::vector<SwizzledMethod>& from) {
  unswizzlePairs(
      selectors, from, [this](const SwizzledMethod& original, const SwizzledMethod& twin) {
        unswizzleSelector(original.selector, original.ownerClass, twin.selector, twin.ownerClass);
      });
}

// The class-level operations ---------------------------------------------------------------------

namespace {

std::string failureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const SwizzleInstrumentorError& error) {
    return error.textForm();
  } catch (const platform::NSException& exception) {
    return exception.name() + "(" + exception.reason() + ")";
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
    return "unknown";
  }
}

// One class-level operation: under the engine lock, skip when the class is already in the wanted
// state, else run `change` and record the class, or log the failure and leave the record alone.
struct ClassChange {
  bool install;
  const char* verb;         // "Swizzling" / "UnSwizzling"
  const char* failedText;   // " class was NOT properly …! (error="
  const char* monitoringName;
};

void changeClass(Class* cls, const ClassChange& change,
                 const std::function<void(SwizzleInstrumentor&)>& run) {
  const auto engine = Assembly::shared().swizzleInstrumentor();
  std::lock_guard guard(engine->engineLock());
  if (engine->isClassSwizzled(cls) == change.install) return;
  log(&LoggerProtocol::info, LogCategory::hooks, __LINE__,
      std::string(change.verb) + " " + typeNameOf(cls) + " class");
  std::exception_ptr failure;
  try {
    run(*engine);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    Assembly::shared().getLogger()->severe(
        LogCategory::hooks, __FILE__, __LINE__,
        typeNameOf(cls) + change.failedText + failureText(failure) + ")", change.monitoringName);
    return;
  }
  if (change.install) {
    engine->markClassAsSwizzled(cls);
  } else {
    engine->markClassAsNotSwizzled(cls);
  }
}

}  // namespace

void SwizzlingProtocol::swizzleMe(Class* cls, const std::vector<SwizzledMethod>& selectors,
                                  const std::vector<SwizzledMethod>& with) {
  changeClass(cls,
              {true, "Swizzling", " class was NOT properly swizzled! (error=",
               "CoreAgentSwizzlingError1"},
              [&](SwizzleInstrumentor& engine) { engine.swizzle(selectors, with); });
}

void SwizzlingProtocol::unswizzleMe(Class* cls, const std::vector<SwizzledMethod>& selectors,
                                    const std::vector<SwizzledMethod>& from) {
  changeClass(cls,
              {false, "UnSwizzling", " class was NOT properly un-swizzled! (error=",
               "CoreAgentSwizzlingError2"},
              [&](SwizzleInstrumentor& engine) { engine.unswizzle(selectors, from); });
}

}  // namespace qvx

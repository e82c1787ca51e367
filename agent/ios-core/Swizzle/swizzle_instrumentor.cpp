/*
 * Installs and removes the method exchanges of a class as one locked step and remembers by class
 * name which classes have them. A request enters through swizzleMe or unswizzleMe, which pass
 * changeClass the log wording and the engine call to run. changeClass asks the handed source for
 * the engine, takes the engine lock, compares the record with the wanted state, runs the exchange
 * and updates the record only on success. The exchange itself is left to the MethodExchange, which
 * receives backup names and log lines through the engine's face. useEngine has to come first,
 * since requests without an engine are dropped.
 */
#include "agent/ios-core/Swizzle/swizzle_instrumentor.h"

#include <exception>
#include <functional>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "platform/runtime/exception.h"
#include "platform/runtime/runtime_functions.h"

namespace qvx {

namespace {

using platform::Class;
using platform::Sel;

// The record goes by name, not by pointer: a class named "Foo" is kept as "Foo_swizzled", so two
// classes of the same name would share one entry.
std::string keyOf(const Class* cls) {
  return std::string(platform::class_getName(cls)) + "_swizzled";
}

void info(const SwizzleInstrumentor& engine, LogCategory category, int64_t line,
          const std::string& message) {
  if (const auto logger = engine.logger()) logger->info(category, __FILE__, line, message);
}

}  // namespace

std::string backupSelectorName(const Class* cls, Sel selector) {
  return std::string("backupQuorvaneCore_") + platform::class_getName(cls) + "_" + selector.name();
}

platform::Sel backupSelector(const Class* cls, Sel selector) {
  return platform::sel_registerName(backupSelectorName(cls, selector));
}

// The engine ----------------------------------------------------------------------------------------

SwizzleInstrumentor::SwizzleInstrumentor(std::shared_ptr<MethodExchange> exchange,
                                         LoggerSource logger)
    : exchange_(std::move(exchange)),
      logger_(std::move(logger)),
      face_{&backupSelectorName,
            [this](Sel original, const std::string& backupName) {
              // The callbacks hold a bare `this`, so the face must not be used after the engine is
              // gone. The engine's mutex member rules out copying or moving it, which keeps the
              // pointer good for its lifetime.
              info(*this, LogCategory::tracking, __LINE__,
                   "Swizzling " + original.name() + ". The original implementation will be in " +
                       backupName);
            },
            [this](Sel original) {
              info(*this, LogCategory::tracking, __LINE__, "UnSwizzling " + original.name());
            }} {}

std::shared_ptr<LoggerProtocol> SwizzleInstrumentor::logger() const {
  // Calling an empty std::function would throw, so an engine built without a source answers null
  // here.
  return logger_ ? logger_() : nullptr;
}

bool SwizzleInstrumentor::isClassSwizzled(const Class* cls) const {
  // setLock_ guards only the set, so the record can be read without the engine lock. changeClass
  // takes it while holding the engine lock; keep that order.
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

void SwizzleInstrumentor::swizzle(const std::vector<SwizzledMethod>& selectors,
                                  const std::vector<SwizzledMethod>& with) {
  // No lock is taken here and the class record is not touched; both are the work of changeClass.
  exchange_->installAll(selectors, with, face_);
}

void SwizzleInstrumentor::unswizzle(const std::vector<SwizzledMethod>& selectors,
                                    const std::vector<SwizzledMethod>& from) {
  exchange_->restoreAll(selectors, from, face_);
}

// The class-level operations ---------------------------------------------------------------------

namespace {

// Rethrows the stored failure to recover its type, so `failure` must not be null. The specific
// handlers stand before std::exception so that a type derived from it would keep its fuller text.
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
  // Serves both as the wanted state to compare with the record and as the choice of which mark to
  // set afterwards.
  bool install;
  const char* verb;         // "Swizzling" / "UnSwizzling"
  const char* failedText;   // " class was NOT properly …! (error="
  const char* monitoringName;
};

// The engine source handed with useEngine (never destroyed: hooks may change while the process
// exits).
struct HandedEngine {
  std::mutex lock;
  SwizzlingProtocol::EngineSource source;
};

HandedEngine& handedEngine() {
  static auto* const handed = new HandedEngine();
  return *handed;
}

std::shared_ptr<SwizzleInstrumentor> currentEngine() {
  SwizzlingProtocol::EngineSource source;
  {
    // The source is copied under the lock but called after its release, so a source that itself
    // calls useEngine does not deadlock.
    std::lock_guard guard(handedEngine().lock);
    source = handedEngine().source;
  }
  return source ? source() : nullptr;
}

void changeClass(Class* cls, const ClassChange& change,
                 const std::function<void(SwizzleInstrumentor&)>& run) {
  const auto engine = currentEngine();
  if (!engine) return;
  std::lock_guard guard(engine->engineLock());
  // With install true this skips a recorded class, with install false one that is not recorded.
  // The guard above stays held until the record is written, so no second caller passes this test
  // in between.
  if (engine->isClassSwizzled(cls) == change.install) return;
  info(*engine, LogCategory::hooks, __LINE__,
       std::string(change.verb) + " " + exchangeTypeName(cls) + " class");
  std::exception_ptr failure;
  try {
    run(*engine);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (const auto logger = engine->logger()) {
      logger->severe(LogCategory::hooks, __FILE__, __LINE__,
                     exchangeTypeName(cls) + change.failedText + failureText(failure) + ")",
                     change.monitoringName);
    }
    // The record still shows the old state, so a failed install can be tried again by the next
    // swizzleMe, and a failed removal by the next unswizzleMe.
    return;
  }
  if (change.install) {
    engine->markClassAsSwizzled(cls);
  } else {
    engine->markClassAsNotSwizzled(cls);
  }
}

}  // namespace

void SwizzlingProtocol::useEngine(EngineSource engine) {
  std::lock_guard guard(handedEngine().lock);
  // Takes effect from the next request; one already running keeps the engine it fetched. An empty
  // source turns requests into no-ops again.
  handedEngine().source = std::move(engine);
}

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

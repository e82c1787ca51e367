#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/ios-core/Swizzle/swizzling_protocol.h"
#include "platform/runtime/class.h"
#include "platform/runtime/imp.h"

namespace qvx {

// A failure of a method-exchange engine. Names are the classes' unqualified type names.
class SwizzleInstrumentorError : public std::exception {
 public:
  enum class Kind {
    noOriginalMethodDeclared,
    noNewMethodMethodDeclared,
    noBackUpMethodDeclared,
    unSwizzlingErrors
  };

  static SwizzleInstrumentorError noOriginalMethod(std::string selector, std::string cls);
  static SwizzleInstrumentorError noNewMethod(std::string originalClass, std::string twinSelector,
                                              std::string twinClass);
  static SwizzleInstrumentorError noBackUpMethod(std::string originalClass,
                                                 std::string backupSelector, std::string twinClass);
  static SwizzleInstrumentorError unSwizzling(std::vector<SwizzleInstrumentorError> errors);

  Kind kind() const { return kind_; }
  const std::vector<std::string>& payload() const { return payload_; }
  const std::vector<SwizzleInstrumentorError>& errors() const { return errors_; }

  // The human-readable description.
  std::string errorDescription() const;
  // The text form in log lines: the case name with its payload in parentheses.
  std::string textForm() const;
  const char* what() const noexcept override { return "SwizzleInstrumentorError"; }

 private:
  SwizzleInstrumentorError(Kind kind, std::vector<std::string> payload)
      : kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  std::vector<std::string> payload_;
  std::vector<SwizzleInstrumentorError> errors_;
};

// A class as the engines' texts name it: its unqualified type name, "nil" for none.
std::string exchangeTypeName(const platform::Class* cls);

// The instance method `sel` of `cls` (inherited ones included) when it fits `original`: the same
// type encoding and the same C++ call form, so that no send of the app's method ever meets a misfit
// implementation. Null when the class has no such method or it does not fit; any method when
// `original` is null. A twin or backup counts as declared only when this finds it.
platform::Method* fittingMethod(const platform::Class* cls, platform::Sel sel,
                                const platform::Method* original);

// The loops over a hook table's two lists, paired in order up to the shorter one.
//
// swizzlePairs installs each pair with `install(original, twin)`. When one throws, the pairs
// installed before it are removed again with `rollBack(installedOriginals, twins)` (a failure of
// the removal is dropped, the install's is the one reported) and the install's exception
// propagates.
template <class Install, class RollBack>
void swizzlePairs(const std::vector<SwizzledMethod>& selectors,
                  const std::vector<SwizzledMethod>& with, Install install, RollBack rollBack) {
  const std::size_t count = std::min(selectors.size(), with.size());
  for (std::size_t i = 0; i < count; ++i) {
    try {
      install(selectors[i], with[i]);
    } catch (...) {
      if (i > 0) {
        try {
          rollBack(std::vector<SwizzledMethod>(selectors.begin(), selectors.begin() + i), with);
        } catch (...) {  // the failure of the install is the one reported
        }
      }
      throw;
    }
  }
}

// unswizzlePairs removes each pair with `remove(original, twin)`, trying every one, and then
// throws unSwizzling with the failures in order.
template <class Remove>
void unswizzlePairs(const std::vector<SwizzledMethod>& selectors,
                    const std::vector<SwizzledMethod>& from, Remove remove) {
  std::vector<SwizzleInstrumentorError> errors;
  const std::size_t count = std::min(selectors.size(), from.size());
  for (std::size_t i = 0; i < count; ++i) {
    try {
      remove(selectors[i], from[i]);
    } catch (const SwizzleInstrumentorError& error) {
      errors.push_back(error);
    }
  }
  if (!errors.empty()) throw SwizzleInstrumentorError::unSwizzling(std::move(errors));
}

// How one engine names and reports its exchanges of twins with backups.
struct ExchangeFace {
  // The name of the backup selector of original `selector` of class `cls`.
  std::string (*backupName)(const platform::Class* cls, platform::Sel selector) = nullptr;
  // Told before one selector is exchanged (with its backup's name) and before one is restored.
  std::function<void(platform::Sel original, const std::string& backupName)> willExchange;
  std::function<void(platform::Sel original)> willRestore;
};

// Where an exchange keeps the implementation it replaces: in `method`, or, with none, in a method
// `selector` added to `holder` with the original's type encoding.
struct ExchangeBackup {
  platform::Method* method = nullptr;
  platform::Class* holder = nullptr;
  platform::Sel selector;
};

// The method exchange of the process: every engine (the core module's, the replay's and the
// classic core's) exchanges through the one instance its composition root hands it, under its
// lock(), so no two exchanges of the process interleave.
class MethodExchange {
 public:
  // Held by an engine across one whole change (test, exchange, record).
  std::mutex& lock() { return lock_; }

  // Leads the original selector of `original` in `cls` to `imp` and keeps the implementation it
  // had in `backup`. The backup holds it before the original selector leads to `imp`, so a call
  // on another thread always reaches a working implementation. An inherited original becomes a
  // method of `cls` of its own (the superclass keeps its implementation). False, with nothing
  // changed, when the backup method could not be added.
  static bool exchangeSelector(platform::Class* cls, platform::Method* original, platform::Imp imp,
                               std::string_view typeEncoding, const ExchangeBackup& backup);

  // One twin pair: the original selector leads to the twin and the twin's backup (in the twin's
  // class, named by the face) gets the replaced implementation. Throws noOriginalMethodDeclared,
  // noNewMethodMethodDeclared or noBackUpMethodDeclared, with nothing changed.
  void install(const SwizzledMethod& original, const SwizzledMethod& twin,
               const ExchangeFace& face) const;
  // Undoes one twin pair: the method that holds the twin's implementation gets the backup's back.
  // That is the original's when ours was the last hook; when another hook exchanged the original
  // selector after ours, the twin sits under that hook's selector and only that method is
  // changed, so the other hook stays in the chain. Nothing when the twin is in no chain any more.
  // Throws noOriginalMethodDeclared or noBackUpMethodDeclared.
  void restore(const SwizzledMethod& original, const SwizzledMethod& twin,
               const ExchangeFace& face) const;

  // Installs the pairs in order; at the first failure restores the ones installed and throws it.
  void installAll(const std::vector<SwizzledMethod>& selectors,
                  const std::vector<SwizzledMethod>& with, const ExchangeFace& face) const;
  // Restores the pairs in order, trying every one; throws unSwizzlingErrors with the failures.
  void restoreAll(const std::vector<SwizzledMethod>& selectors,
                  const std::vector<SwizzledMethod>& from, const ExchangeFace& face) const;

 private:
  std::mutex lock_;
};

}  // namespace qvx

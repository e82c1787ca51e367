#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "agent/ios-core/Swizzle/swizzling_protocol.h"

namespace qvx {

// A failure of the method-exchange engine. Names are the classes' unqualified type names.
class SwizzleInstrumentorError : public std::exception {
 public:
  enum class Kind { noOriginalMethodDeclared, noNewMethodMethodDeclared, noBackUpMethodDeclared,
                    unSwizzlingErrors };

  static SwizzleInstrumentorError noOriginalMethod(std::string selector, std::string cls);
  static SwizzleInstrumentorError noNewMethod(std::string originalClass, std::string twinSelector,
                                              std::string twinClass);
  static SwizzleInstrumentorError noBackUpMethod(std::string originalClass,
                                                 std::string backupSelector,
                                                 std::string twinClass);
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

// The instance method `sel` of `cls` (inherited ones included) when it fits `original`: the same
// type encoding and the same C++ call form, so that no send of the app's method ever meets a misfit
// implementation. Null when the class has no such method or it does not fit; any method when
// `original` is null. A twin or backup counts as declared only when this finds it.
platform::Method* fittingMethod(const platform::Class* cls, platform::Sel sel,
                                const platform::Method* original);

// The loops of every method-exchange engine over a hook table's two lists, paired in order up to
// the shorter one.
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

// The backup selector of original `selector` in class `cls`:
// "backupQuorvaneCore_<class name>_<selector>".
std::string backupSelectorName(const platform::Class* cls, platform::Sel selector);
platform::Sel backupSelector(const platform::Class* cls, platform::Sel selector);

// The one method-exchange engine of the process (Assembly::swizzleInstrumentor()). It remembers
// which classes have their hook table installed ("<class name>_swizzled").
//
// Calls are serialised: SwizzlingProtocol holds engineLock() across each whole install or removal
// (test, change, record), so two first installs of one class never both give the backup the twin.
// The replay's engine and the classic QVXSwapper take the same lock, so no two exchanges of the
// process interleave.
class SwizzleInstrumentor {
 public:
  virtual ~SwizzleInstrumentor() = default;

  virtual bool isClassSwizzled(const platform::Class* cls) const;
  virtual void markClassAsSwizzled(const platform::Class* cls);
  virtual void markClassAsNotSwizzled(const platform::Class* cls);

  // Installs the pairs in order; at the first failure removes the ones installed and throws.
  virtual void swizzle(const std::vector<SwizzledMethod>& selectors,
                       const std::vector<SwizzledMethod>& with);
  // Removes the pairs in order, trying every one; throws unSwizzlingErrors with the failures.
  // Only the method that holds the twin's implementation gets the original back: when another
  // hook exchanged the original selector after ours, that hook stays in the chain.
  virtual void unswizzle(const std::vector<SwizzledMethod>& selectors,
                         const std::vector<SwizzledMethod>& from);

  std::mutex& engineLock() { return engineLock_; }

 private:
  void swizzleSelector(platform::Sel original, platform::Class* originalClass,
                       platform::Sel twin, platform::Class* twinClass);
  void unswizzleSelector(platform::Sel original, platform::Class* originalClass,
                         platform::Sel twin, platform::Class* twinClass);

  std::mutex engineLock_;
  mutable std::mutex setLock_;
  std::unordered_set<std::string> classesSwizzled_;
};

}  // namespace qvx

#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "agent/ios-core/Swizzle/method_exchange.h"
#include "agent/ios-core/Swizzle/swizzling_protocol.h"

namespace qvx {

// The backup selector of original `selector` in class `cls`:
// "backupQuorvaneCore_<class name>_<selector>".
std::string backupSelectorName(const platform::Class* cls, platform::Sel selector);
platform::Sel backupSelector(const platform::Class* cls, platform::Sel selector);

class LoggerProtocol;

// The core module's method-exchange engine (Assembly::swizzleInstrumentor()): its face of the
// process's one MethodExchange, handed to it by the composition root, with the backup selectors
// "backupQuorvaneCore_<class>_<selector>" and its tracking lines on the logger it is handed. It
// remembers which classes have their hook table installed ("<class name>_swizzled").
//
// Calls are serialised: SwizzlingProtocol holds engineLock() (the exchange's lock) across each
// whole install or removal (test, change, record), so two first installs of one class never both
// give the backup the twin. The replay's engine and the classic QVXSwapper exchange through the
// same MethodExchange, so no two exchanges of the process interleave.
class SwizzleInstrumentor {
 public:
  // The logger of the engine's lines, asked afresh for each line; lines are dropped without one.
  using LoggerSource = std::function<std::shared_ptr<LoggerProtocol>()>;

  SwizzleInstrumentor(std::shared_ptr<MethodExchange> exchange, LoggerSource logger);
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

  std::mutex& engineLock() { return exchange_->lock(); }
  // The logger of the engine's lines now; null without one.
  std::shared_ptr<LoggerProtocol> logger() const;

 private:
  const std::shared_ptr<MethodExchange> exchange_;
  const LoggerSource logger_;
  const ExchangeFace face_;
  mutable std::mutex setLock_;
  std::unordered_set<std::string> classesSwizzled_;
};

}  // namespace qvx

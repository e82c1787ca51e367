#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agent/ios-core/Swizzle/method_exchange.h"
#include "agent/ios-core/Swizzle/swizzling_protocol.h"
#include "replay/QuorvaneSessionReplay/assembly/hooks/sr_controls.h"

namespace qvx::replay {

// One entry of a hook table: a selector and the class its method is looked up in (the agent's
// value type, shared by both engines).
using SwizzledMethod = qvx::SwizzledMethod;

// A failure of the replay's method-exchange engine: the agent's error type, whose four cases and
// payloads are the replay's too. Classes are named by their unqualified type names.
using SwizzleInstrumentorError = qvx::SwizzleInstrumentorError;

// The replay's localized description of an error. It differs from the agent's in one text, the
// missing backup ("… No bakcUp selector …"), which stays as it always read.
std::string errorDescription(const SwizzleInstrumentorError& error);

// The backup selector of `selector` of class `cls`: "backUp_<class name>_<selector>".
std::string replayBackupSelectorName(const platform::Class* cls, platform::Sel selector);

// The replay framework's method-exchange engine (key "SwizzleInstrumentor", one per process): its
// face of the process's one MethodExchange, handed to it by the registry. It exchanges each
// original with its `qv…` replacement and gives the replaced implementation to the backup
// placeholder, so a replacement reaches the behaviour it replaced by sending its backup to
// itself. Its record of installed classes ("<class name>_swizzled") is its own: the core module's
// engine keeps keys of the same form for its own hooks.
//
// Installs are serialised with every other exchange of the process: SwizzlingProtocol holds the
// exchange's lock across each class's install (test, change, record).
class SwizzleInstrumentor {
 public:
  explicit SwizzleInstrumentor(std::shared_ptr<qvx::MethodExchange> exchange);
  virtual ~SwizzleInstrumentor() = default;

  // Installs the hooks of every kind not in `excluding`, in case order, after a forced banner;
  // kinds whose every linked trigger the cross-platform policy denies are left out and listed
  // with the excluded ones. Failures of single classes are logged; never throws.
  virtual void instrument(const std::set<SRControls>& excluding);

  // Installs the pairs of the two lists in order, up to the shorter length; at the first failure
  // restores the pairs this call installed and throws that failure.
  void swizzle(const std::vector<SwizzledMethod>& selectors,
               const std::vector<SwizzledMethod>& with);
  // Restores each original from its backup, trying every pair; throws unSwizzlingErrors with the
  // failures in order. Only the method that holds the replacement's implementation gets the
  // original back: when another hook exchanged the original selector after ours, that hook stays
  // in the chain.
  void unswizzle(const std::vector<SwizzledMethod>& selectors,
                 const std::vector<SwizzledMethod>& from);

  bool isClassSwizzled(const std::string& key) const;
  void markClassAsSwizzled(const std::string& key);
  std::set<std::string> classesSwizzled() const;

  // The lock of the exchange, held across one class's install.
  std::mutex& exchangeLock() { return exchange_->lock(); }

 private:
  const std::shared_ptr<qvx::MethodExchange> exchange_;
  const qvx::ExchangeFace face_;
  mutable std::mutex setLock_;
  std::set<std::string> classesSwizzled_;
};

// The hookable classes' side of the engine.
struct SwizzlingProtocol {
  // Installs the class's pairs once: a class already recorded is left alone without a log line;
  // otherwise the pairs are installed and the class recorded, or, on a failure, one SEVERE line
  // is logged, every pair of this call is restored and the class stays unrecorded (a later call
  // tries again). Never throws.
  static void swizzleMe(platform::Class* cls, const std::vector<SwizzledMethod>& selectors,
                        const std::vector<SwizzledMethod>& with);
};

// The kinds whose hooks instrument(excluding:) installs, in case order: the candidates not
// excluded, less those whose every linked trigger the current flavour's policy denies. `dropped`
// receives the kinds left out by the policy.
std::vector<SRControls> hookedControls(const std::set<SRControls>& excluding,
                                       std::vector<SRControls>* dropped = nullptr);

}  // namespace qvx::replay

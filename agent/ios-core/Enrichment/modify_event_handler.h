#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/ios-core/Dispatching/dispatching.h"
#include "platform/foundation/values/value.h"

namespace qvx {

class LoggerProtocol;

// An app's event modifier: sees the attributes and returns them changed, or nothing to discard
// the event.
using EventModifier = std::function<std::optional<platform::ValueDict>(const platform::ValueDict&)>;

class ModifyEventHandlerProtocol {
 public:
  virtual ~ModifyEventHandlerProtocol() = default;
  // Registers the modifier; returns its identifier.
  virtual std::string setHandler(EventModifier handler) = 0;
  // Runs the modifiers in registration order, each on the output of the one before; nothing once
  // one returned nothing (the later ones are not called). The first modifier reads the given
  // dictionary in place; without a modifier the result is a copy of it.
  virtual std::optional<platform::ValueDict> modify(const platform::ValueDict& event) = 0;
  // The same for a dictionary that may be absent: nothing in, nothing out.
  std::optional<platform::ValueDict> modify(const std::optional<platform::ValueDict>& event) {
    if (!event) return std::nullopt;
    return modify(*event);
  }
  // Removes every modifier with the identifier; an unknown one changes nothing.
  virtual void removeHandler(const std::string& identifier) = 0;
  // Whether any modifier is registered: without one, the pipeline skips the copy it would hand
  // over and the merge of an unchanged dictionary.
  virtual bool hasModifiers() const = 0;
};

// The app's general event modifiers, run one at a time on "com.quorvane.modifyeventhandler.queue".
// A modifier may register or remove modifiers (itself included): called from that queue, the
// three operations act at once, and a walk goes over the list as it was when it began. A modifier
// that throws discards the event, with a warning naming it.
class ModifyEventHandler final : public ModifyEventHandlerProtocol {
 public:
  explicit ModifyEventHandler(std::shared_ptr<LoggerProtocol> logger = {});

  using ModifyEventHandlerProtocol::modify;
  std::string setHandler(EventModifier handler) override;
  std::optional<platform::ValueDict> modify(const platform::ValueDict& event) override;
  void removeHandler(const std::string& identifier) override;
  bool hasModifiers() const override { return count_.load(std::memory_order_acquire) > 0; }

 private:
  struct ModifyEntry {
    std::string id;
    EventModifier handler;
  };
  // Runs the work on the queue, or at once when already on it.
  template <class F>
  auto onQueue(F&& work) -> decltype(work());
  using Entries = std::vector<ModifyEntry>;
  std::optional<platform::ValueDict> run(const platform::ValueDict& event);
  // Replaces the list with a changed copy of it (on the queue).
  template <class Change>
  void replaceHandlers(Change&& change);

  std::shared_ptr<LoggerProtocol> logger_;
  // The registered modifiers; the list itself never changes: registration and removal put a new
  // one in its place, so a walk holds the list it began with at the price of one reference.
  // Read and replaced on the queue only.
  std::shared_ptr<const Entries> handlers_ = std::make_shared<const Entries>();
  std::atomic<std::size_t> count_{0};  // handlers_->size(), readable anywhere
  platform::DispatchSpecificKey<platform::DispatchSpecificMarker> queueKey_;
  Dispatching dispatchQueue_;
};

}  // namespace qvx

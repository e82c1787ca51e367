#pragma once

#include <memory>
#include <utility>

#include "replay/QuorvaneSessionReplay/vocabulary/listeners/rage_tap_listener.h"

namespace qvx::replay {

class RageTapsOperationFactory;

// The one handler of rage taps (key "RageTapHandler"), told of them as the RageTapListener of the
// agent's notifications: it marks the stored touch events with the given timestamps as part of a
// rage tap. Has a RageTapsOperationFactory of its own. The marking runs at once, inline on the
// thread that delivers the report (not on the worker); its failure is logged ("Error marking
// touches in rage tap: …", Operations, SEVERE) and not retried. Entries that are no numbers are
// skipped.
class RageTapHandler : public RageTapListener {
 public:
  explicit RageTapHandler(std::shared_ptr<RageTapsOperationFactory> rageTapsOperationFactory)
      : rageTapsOperationFactory_(std::move(rageTapsOperationFactory)) {}
  ~RageTapHandler() override = default;

  RageTapHandler(const RageTapHandler&) = delete;
  RageTapHandler& operator=(const RageTapHandler&) = delete;

  const std::shared_ptr<RageTapsOperationFactory>& rageTapsOperationFactory() const {
    return rageTapsOperationFactory_;
  }

  void rageTapDetected(const platform::ValueArray& uiTouchTimestamps) override;

 private:
  std::shared_ptr<RageTapsOperationFactory> rageTapsOperationFactory_;
};

}  // namespace qvx::replay

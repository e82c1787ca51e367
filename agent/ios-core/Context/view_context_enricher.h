#pragma once

#include <memory>

#include "agent/ios-core/Context/view_context_internal_protocol.h"
#include "agent/ios-core/Events/enricher.h"

namespace qvx {

// Puts the current view on an event: "view.detected_name" (or else "view.name") and
// "view.instance_id", read when the enricher runs. A background visibility event keeps only its
// source view.
class ViewContextEnricher final : public Enricher {
 public:
  explicit ViewContextEnricher(std::shared_ptr<ViewContextInternalProtocol> viewContext)
      : viewContext_(std::move(viewContext)) {}
  EnricherType type() const override { return EnricherType::viewContext; }
  void enrich(platform::ValueDict& attributes) override;

 private:
  std::shared_ptr<ViewContextInternalProtocol> viewContext_;
};

}  // namespace qvx

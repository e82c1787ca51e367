#pragma once

#include <memory>

#include "agent/ios-core/Context/view_context_internal_protocol.h"
#include "agent/ios-core/Events/enricher.h"

namespace qvx {

// Writes the current view's keys ("visibility.state", "view.detected_name", "view.instance_id").
// Empty until the view context is built.
class ViewContextEnricher final : public Enricher {
 public:
  explicit ViewContextEnricher(std::shared_ptr<ViewContextInternalProtocol> viewContext)
      : viewContext_(std::move(viewContext)) {}
  EnricherType type() const override { return EnricherType::viewContext; }
  void enrich(platform::ValueDict&) override {}

 private:
  std::shared_ptr<ViewContextInternalProtocol> viewContext_;
};

}  // namespace qvx

/*
 * Stamps an event with the view that is current when enrichment runs; without one, the event stays
 * as it is.
 */
#include "agent/ios-core/Context/view_context_enricher.h"

namespace qvx {

void ViewContextEnricher::enrich(platform::ValueDict& attributes) {
  if (const auto state = attributes.find("visibility.state");
      state != attributes.end() && state->second.stringPtr() &&
      *state->second.stringPtr() == "background") {
    return;
  }
  const auto context = viewContext_ ? viewContext_->getCurrentContext() : nullptr;
  if (!context) return;
  // The detected name wins when a view has both names; a view.name already on the event then
  // stays.
  if (context->detectedViewName()) {
    attributes["view.detected_name"] = *context->detectedViewName();
  } else if (context->viewName()) {
    attributes["view.name"] = *context->viewName();
  } else {
    attributes.erase("view.name");
  }
  attributes["view.instance_id"] = context->viewId();
}

}  // namespace qvx

#pragma once

#include <memory>

#include "agent/ios-core/Context/view_context.h"
#include "agent/ios-core/Contracts/proxy_events.h"

namespace qvx {

// Told when the current view changes (null: no current view).
class ViewContextChangeListener {
 public:
  virtual ~ViewContextChangeListener() = default;
  virtual void viewContextChanged(const std::shared_ptr<const ViewContext::Context>& context) = 0;
};

// Fan-out of view changes to weakly held listeners (added under its lock).
class ProxyViewContextChanged : public ProxyEvents<ViewContextChangeListener>,
                                public ViewContextChangeListener {
 public:
  void viewContextChanged(const std::shared_ptr<const ViewContext::Context>& context) override {
    for (const auto& listener : allListeners()) listener->viewContextChanged(context);
  }
};

}  // namespace qvx

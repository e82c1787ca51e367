#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/uikit/ui_controls.h"
#include "platform/uikit/ui_view_controller.h"

namespace platform {

// Pages of view controllers; its data source (held weakly) is set through the runtime method
// setDataSource: of the class itself.
class UIPageViewController : public UIViewController {
  QVX_OBJECT(UIPageViewController)
 public:
  static std::shared_ptr<UIPageViewController> make();
  Id dataSource() const { return dataSource_.lock(); }
  void setDataSource(const Id& dataSource) { send<void>(QVX_SEL("setDataSource:"), dataSource); }
  // The page shown, and the page control its view holds.
  std::shared_ptr<UIViewController> currentPage() const { return current_; }
  void setCurrentPage(const std::shared_ptr<UIViewController>& page) { current_ = page; }
  std::shared_ptr<UIPageControl> pageControl();
  // A swipe asks the data source for the page after (or before) the current one and shows it;
  // answers the page, or null when there is none.
  std::shared_ptr<UIViewController> simulateSwipeForward() { return swipe(true); }
  std::shared_ptr<UIViewController> simulateSwipeBack() { return swipe(false); }

 protected:
  UIPageViewController() = default;

 private:
  std::shared_ptr<UIViewController> swipe(bool forward);
  Weak<Object> dataSource_;
  std::shared_ptr<UIViewController> current_;
  std::shared_ptr<UIPageControl> pageControl_;
};

// A menu or button action: a title and a handler called with the action when it is performed
// (performWithSender:target:, a runtime method of the class itself).
class UIAction : public NSObject {
  QVX_OBJECT(UIAction)
 public:
  using Handler = std::function<void(const std::shared_ptr<UIAction>&)>;
  static std::shared_ptr<UIAction> make(std::string title, Handler handler);
  std::string title() const;
  void performWithSender(const Id& sender, const Id& target) {
    send<void>(QVX_SEL("performWithSender:target:"), sender, target);
  }

 protected:
  UIAction() = default;

 private:
  mutable std::mutex lock_;
  std::string title_;
  Handler handler_;
};

}  // namespace platform

/*
 * Tracks the current page of a page controller and runs the handlers of actions. A swipe asks the
 * data source for the neighbour of current_ and moves there only when it gets one, while UIAction
 * guards its title and handler with a lock.
 */
#include "platform/uikit/ui_page_view_controller.h"

#include "platform/uikit/uikit_image.h"

namespace platform {

std::shared_ptr<UIPageViewController> UIPageViewController::make() {
  return create<UIPageViewController>();
}

QVX_DEFINE_CLASS(UIPageViewController, "UIPageViewController", UIViewController) {
  builder.image(kUIKitImagePath);
  builder.method("setDataSource:", [](UIPageViewController& self, const Id& dataSource) {
    self.dataSource_ = dataSource;
  });
}

std::shared_ptr<UIPageControl> UIPageViewController::pageControl() {
  if (!pageControl_) {
    pageControl_ = UIPageControl::make();
    view()->addSubview(pageControl_);
  }
  return pageControl_;
}

std::shared_ptr<UIViewController> UIPageViewController::swipe(bool forward) {
  const Sel question = forward ? QVX_SEL("pageViewController:viewControllerAfterViewController:")
                               : QVX_SEL("pageViewController:viewControllerBeforeViewController:");
  const Id source = dataSource();
  // Answering is optional for a data source, so a swipe with no source or no matching method
  // returns null and leaves the current page in place.
  if (!source || !source->respondsToSelector(question)) return nullptr;
  auto page = msgSend<std::shared_ptr<UIViewController>>(source, question, self(), Id(current_));
  if (page) current_ = page;
  return page;
}

std::shared_ptr<UIAction> UIAction::make(std::string title, Handler handler) {
  auto action = create<UIAction>();
  std::lock_guard guard(action->lock_);
  action->title_ = std::move(title);
  action->handler_ = std::move(handler);
  return action;
}

std::string UIAction::title() const {
  std::lock_guard guard(lock_);
  return title_;
}

QVX_DEFINE_CLASS(UIAction, "UIAction", NSObject) {
  builder.image(kUIKitImagePath);
  builder.method("performWithSender:target:", [](UIAction& self, const Id&, const Id&) {
    Handler handler;
    {
      // The handler is copied under the lock but called after its release, so a handler that calls
      // title() does not block on a lock its own thread holds.
      std::lock_guard guard(self.lock_);
      handler = self.handler_;
    }
    if (handler) handler(std::dynamic_pointer_cast<UIAction>(self.self()));
  });
}

}  // namespace platform

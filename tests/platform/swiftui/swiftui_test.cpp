/*
 * Renders a small view tree into a UIKit host and checks what the modifiers read and what subviews
 * result. A modifier on the root and one on each of its two children first read a shared
 * environment key and then write their own name, so the recorded value shows which ancestor wrote
 * it. A second render of the same tree through the same hosting object then shows whether the
 * overlay's view is made again or kept.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/system/app_sandbox.h"
#include "platform/swiftui/swiftui.h"

namespace platform::swiftui {
namespace {

struct NameKey {
  using Value = std::optional<std::string>;
  // No value means that no ancestor has written the key, which is what the root's modifier must
  // see.
  static Value defaultValue() { return std::nullopt; }
};

// Writes its name into the environment, remembers what it read, and lays a 10x10 overlay.
class Naming final : public ViewModifier {
 public:
  explicit Naming(std::string name) : name_(std::move(name)) {}
  void body(ModifiedContent& content) override {
    // The read has to come before the write below, or the modifier would see its own name instead
    // of its ancestor's.
    seen = content.environment().get<NameKey>();
    content.environment<NameKey>(name_);
    content.overlay(overlay);
  }
  class Overlay final : public UIViewRepresentable {
   public:
    std::shared_ptr<UIView> makeUIView() override {
      ++made;
      return UIView::make();
    }
    void updateUIView(const std::shared_ptr<UIView>&) override { ++updated; }
    CGSize sizeThatFits(CGSize) const override { return {10, 10}; }
    int made = 0;
    int updated = 0;
  };
  std::optional<std::string> seen;
  std::shared_ptr<Overlay> overlay = std::make_shared<Overlay>();

 private:
  std::string name_;
};

TEST(SwiftUITest, EnvironmentFlowsDownOverlaysAreCentredAndKeptAcrossRenders) {
  AppSandbox::setUpFresh("SwiftUIApp");
  auto outer = std::make_shared<Naming>("outer");
  auto first = std::make_shared<Naming>("first");
  auto second = std::make_shared<Naming>("second");
  auto a = View::make("Text", CGRectMake(0, 0, 100, 50));
  auto b = View::make("Image", CGRectMake(0, 50, 100, 50));
  a->modifier(first);
  b->modifier(second);
  auto root = View::make("VStack<TupleView<(Text, Image)>>", CGRectMake(0, 0, 100, 100), {a, b});
  root->modifier(outer);

  auto host = UIView::make(CGRectMake(0, 0, 320, 480));
  HostingView hosting(host);
  hosting.render(root);
  EXPECT_EQ(outer->seen, std::nullopt);
  EXPECT_EQ(first->seen, "outer");
  EXPECT_EQ(second->seen, "outer");  // a sibling's writes never reach it

  ASSERT_EQ(host->subviews().size(), 1u);
  const auto rootView = host->subviews()[0];
  ASSERT_EQ(rootView->subviews().size(), 3u);  // two children, then the overlay in front
  // Centred in the 100x100 root: (100 - 10) / 2 = 45 on both axes.
  EXPECT_EQ(rootView->subviews()[2]->frame(), CGRectMake(45, 45, 10, 10));
  EXPECT_EQ(rootView->subviews()[1]->frame(), CGRectMake(0, 50, 100, 50));

  const auto overlayView = rootView->subviews()[2];
  hosting.render(root);
  EXPECT_EQ(outer->overlay->made, 1);
  // Two renders give one make and one update in total.
  EXPECT_EQ(outer->overlay->updated, 1);
  // Compares pointers, so an equal but newly made view would fail here.
  EXPECT_EQ(host->subviews()[0]->subviews()[2], overlayView);
}

}  // namespace
}  // namespace platform::swiftui

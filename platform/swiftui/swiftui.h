#pragma once

#include <any>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/uikit/cg_geometry.h"
#include "platform/uikit/ui_view.h"

// A small declarative UI layer in the manner of SwiftUI: views described by their type, with
// environment values that flow down the tree, modifiers that read and write them and lay
// overlays, and representables that bring platform views into the tree. A HostingView renders the
// tree into UIKit views; frames are given, not laid out.
namespace platform::swiftui {

// The environment a view reads. A key is a type with `Value` and `static Value defaultValue()`.
class EnvironmentValues {
 public:
  template <class Key>
  typename Key::Value get() const {
    const auto found = values_.find(std::type_index(typeid(Key)));
    if (found == values_.end()) return Key::defaultValue();
    return std::any_cast<typename Key::Value>(found->second);
  }
  template <class Key>
  void set(typename Key::Value value) {
    values_[std::type_index(typeid(Key))] = std::move(value);
  }

 private:
  std::map<std::type_index, std::any> values_;
};

// A platform view made and refreshed by the tree (UIViewRepresentable).
class UIViewRepresentable {
 public:
  virtual ~UIViewRepresentable() = default;
  virtual std::shared_ptr<UIView> makeUIView() = 0;
  virtual void updateUIView(const std::shared_ptr<UIView>& view) = 0;
  // The default sizing takes the size offered.
  virtual CGSize sizeThatFits(CGSize proposed) const { return proposed; }
  // The representable's type name as the platform prints it.
  virtual std::string typeName() const { return "UIViewRepresentable"; }
};

enum class Alignment { center };

// What a modifier's body works on: the view's environment (as the view reads it) and the
// changes the modifier makes — environment writes for the view and its content, and overlays.
class ModifiedContent {
 public:
  explicit ModifiedContent(EnvironmentValues environment) : environment_(std::move(environment)) {}
  const EnvironmentValues& environment() const { return environment_; }
  template <class Key>
  ModifiedContent& environment(typename Key::Value value) {
    environment_.set<Key>(std::move(value));
    return *this;
  }
  ModifiedContent& overlay(std::shared_ptr<UIViewRepresentable> view,
                           Alignment alignment = Alignment::center) {
    (void)alignment;
    overlays_.push_back(std::move(view));
    return *this;
  }
  const std::vector<std::shared_ptr<UIViewRepresentable>>& overlays() const { return overlays_; }

 private:
  EnvironmentValues environment_;
  std::vector<std::shared_ptr<UIViewRepresentable>> overlays_;
};

class ViewModifier {
 public:
  virtual ~ViewModifier() = default;
  virtual void body(ModifiedContent& content) = 0;
};

// A view: its type as the platform prints it ("ModifiedContent<Button<Text>, _PaddingLayout>"),
// its frame in its parent's coordinates, its children, its modifiers (applied in order, each
// seeing the environment the previous ones wrote) and, for a representable, the platform view.
class View {
 public:
  static std::shared_ptr<View> make(std::string typeDescription, CGRect frame = {},
                                    std::vector<std::shared_ptr<View>> children = {});
  const std::string& typeDescription() const { return typeDescription_; }
  CGRect frame() const { return frame_; }
  const std::vector<std::shared_ptr<View>>& children() const { return children_; }
  const std::vector<std::shared_ptr<ViewModifier>>& modifiers() const { return modifiers_; }
  std::shared_ptr<UIViewRepresentable> representable() const { return representable_; }

  void addChild(std::shared_ptr<View> child) { children_.push_back(std::move(child)); }
  void modifier(std::shared_ptr<ViewModifier> modifier) { modifiers_.push_back(std::move(modifier)); }
  void setRepresentable(std::shared_ptr<UIViewRepresentable> representable) {
    representable_ = std::move(representable);
  }
  // The layer class the view draws with (text and images draw into a content layer).
  const std::string& layerClassName() const { return layerClassName_; }
  void setLayerClassName(std::string name) { layerClassName_ = std::move(name); }

 private:
  std::string typeDescription_;
  CGRect frame_;
  std::vector<std::shared_ptr<View>> children_;
  std::vector<std::shared_ptr<ViewModifier>> modifiers_;
  std::shared_ptr<UIViewRepresentable> representable_;
  std::string layerClassName_ = "CALayer";
};

// Renders a view tree into a host view: each view becomes a platform view at its frame (for a
// representable, a host view whose class is named "RepresentableHost<type name>" holding the
// representable's view at its bounds), its children inside it, then its overlays in front, each
// hosted the same way, sized by its representable and centred. Rendering again keeps the platform views of the
// overlays and representables and asks their representables to update them.
class HostingView {
 public:
  explicit HostingView(std::shared_ptr<UIView> host) : host_(std::move(host)) {}
  void render(const std::shared_ptr<View>& root);
  std::shared_ptr<UIView> host() const { return host_; }

 private:
  void renderView(const std::shared_ptr<View>& view, const EnvironmentValues& environment,
                  const std::shared_ptr<UIView>& parent);
  // The host of the representable's view: made with the view on first use, else the view updated.
  static std::shared_ptr<UIView> hosted(std::shared_ptr<UIView>& host,
                                        UIViewRepresentable& representable, CGSize size);

  std::shared_ptr<UIView> host_;
  std::map<std::pair<const void*, std::size_t>, std::shared_ptr<UIView>> made_;
};

}  // namespace platform::swiftui

#pragma once

#include <memory>
#include <optional>

#include "platform/foundation/values/value.h"
#include "platform/runtime/runtime.h"
#include "platform/uikit/ui_control.h"

namespace qvx {

class LoggerProtocol;
class PropertyManagerSimpleAccessProtocol;
class TouchSequenceCoordinatorProtocol;

// Tells the touch path which control, cell or SwiftUI view answered a tap, and relays the
// scheduler's flush. Main thread only.
class UserInteractionManagerProtocol {
 public:
  virtual ~UserInteractionManagerProtocol() = default;
  // Installs the hooks when user interaction capture is on.
  virtual void start() = 0;
  // Removes the hooks; later reports are ignored.
  virtual void stop() = 0;
  virtual void swiftUIViewTapped(const platform::ValueDict& values) = 0;
  virtual void swiftUIViewTappedObjc(const std::optional<platform::ValueDict>& values) = 0;
  virtual void buttonTapped(const platform::Id& sender) = 0;
  virtual void tableViewCellSelected(const std::shared_ptr<platform::UITableViewCell>& cell,
                                     bool isSelected) = 0;
  virtual void collectionViewCellSelected(
      const std::shared_ptr<platform::UICollectionViewCell>& cell, bool isSelected) = 0;
  virtual void filterExpiredTouches() = 0;
};

// Installs and removes the hooks of the four UIKit classes (control, application, table and
// collection cells), in that order.
class UserInteractionSwizzlerProtocol {
 public:
  virtual ~UserInteractionSwizzlerProtocol() = default;
  virtual void swizzleMe() = 0;
  virtual void unswizzleMe() = 0;
};

class UserInteractionSwizzler final : public UserInteractionSwizzlerProtocol {
 public:
  void swizzleMe() override;
  void unswizzleMe() override;
};

// The runtime object controls send "buttonTappedWithSender:for:" to. One per process
// (Assembly::getUserInteractionManager()); the hooks find it there at every call.
class UserInteractionManager final : public platform::NSObject,
                                     public UserInteractionManagerProtocol {
  QVX_OBJECT(UserInteractionManager)
 public:
  static std::shared_ptr<UserInteractionManager> make(
      std::shared_ptr<UserInteractionSwizzlerProtocol> swizzler,
      std::shared_ptr<PropertyManagerSimpleAccessProtocol> propertyManager,
      std::shared_ptr<TouchSequenceCoordinatorProtocol> coordinator,
      std::shared_ptr<LoggerProtocol> logger);

  void start() override;
  void stop() override;
  void swiftUIViewTapped(const platform::ValueDict& values) override;
  void swiftUIViewTappedObjc(const std::optional<platform::ValueDict>& values) override;
  void buttonTapped(const platform::Id& sender) override;
  void tableViewCellSelected(const std::shared_ptr<platform::UITableViewCell>& cell,
                             bool isSelected) override;
  void collectionViewCellSelected(const std::shared_ptr<platform::UICollectionViewCell>& cell,
                                  bool isSelected) override;
  void filterExpiredTouches() override;

  bool managerStarted() const { return managerStarted_; }

 protected:
  UserInteractionManager() = default;

 private:
  void cellSelected(const std::shared_ptr<platform::UIView>& cell, bool isSelected,
                    platform::Class* container);

  std::shared_ptr<UserInteractionSwizzlerProtocol> userInteractionSwizzler_;
  std::shared_ptr<PropertyManagerSimpleAccessProtocol> propertyManager_;
  std::shared_ptr<TouchSequenceCoordinatorProtocol> coordinator_;
  std::shared_ptr<LoggerProtocol> logger_;
  bool managerStarted_ = false;
};

}  // namespace qvx

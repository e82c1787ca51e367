#pragma once

namespace qvx::replay {

// The registry of the visible view controllers and their areas (key
// "VisibleViewControllersDataSource"). Placeholders that the screenshot capture fills in later.
class VisibleViewControllersDataSource {
 public:
  virtual ~VisibleViewControllersDataSource() = default;
};

// The source used unless the agent's properties ask for the new one.
class VisibleViewControllersDataSourceImpl : public VisibleViewControllersDataSource {};

// The source used when the agent's "shouldUseNewVcImplementation" property is set.
class NewVisibleViewControllersDataSourceImpl : public VisibleViewControllersDataSource {};

}  // namespace qvx::replay

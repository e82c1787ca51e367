#pragma once

#include <string>
#include <vector>

#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager.h"
#include "tests/agent/classic/action_fixture.h"

namespace qvx::testing {

// Real actions over the recording store, with the app named "ShopApp" and the first automatic
// action of the process (named after the app) optionally spent.
class ManagerTest : public ActionTest {
 protected:
  void SetUp() override {
    ActionTest::SetUp();
    session_->setApplName(std::string("ShopApp"));
    setProperties({{"QVXInstrumentAutoUserAction", platform::Value(true)}});
  }

  using Manager = QVXInternalActionManager;

  // Spends the process's first creation, so later names stay as given.
  static void spendFirst() {
    ASSERT_TRUE(Manager::createNewAutoUserActionWithName(std::string("first"), false, false));
    Manager::removeAutoUserAction();
  }
  static QVXAction::Ptr create(const std::string& name, bool delayTimeout = false) {
    if (!Manager::createNewAutoUserActionWithName(name, false, delayTimeout)) return nullptr;
    return Manager::checkCurrentAutoUserActionExists();
  }
  std::size_t inserted() { return db_->insertedCopy().size(); }
};

}  // namespace qvx::testing

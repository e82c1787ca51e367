#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager_state.h"
#include "tests/agent/classic/action_fixture.h"

namespace qvx::testing {

// Real actions over the recording store, with the app named "ShopApp" and the first automatic
// action of the process (named after the app) optionally spent.
class ManagerTest : public ActionTest {
 protected:
  void SetUp() override {
    ActionTest::SetUp();
    resetManager();
    session_->setApplName(std::string("ShopApp"));
    setProperties({{"QVXInstrumentAutoUserAction", platform::Value(true)}});
  }

  using Manager = QVXInternalActionManager;

  // The manager's actions, creation callback, first-action flag and exclusions live for the
  // process: each test finds them as the process's first installation does.
  static void resetManager() {
    auto& s = action_manager_detail::state();
    {
      std::lock_guard guard(s.actionLock);
      s.current.reset();
      s.pending.clear();
      s.wrappers.clear();
    }
    Manager::setAutoUserActionCreationCallback(nullptr);
    Manager::installExcludedUserClasses({});
    for (auto& excluded : s.excluded) excluded.store(false);
    s.firstTime.store(true);
  }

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

#pragma once

#include <algorithm>
#include <any>
#include <memory>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Communication/qvx_db_manager.h"
#include "agent/ios-core/Events/second_gen_event_throttling.h"
#include "tests/agent/classic/Communication/store_fixture.h"

namespace qvx::testing {

class RefusingThrottler final : public SecondGenEventThrottling {
 public:
  bool canScheduleEventOfType(int64_t eventType) override { return eventType != refused; }
  int64_t refused = QVXEventTypeErrorInt;
};

// A worker over a real store, its thread not started: tests run its passes themselves.
class DBManagerTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    layer_ = installLayer();
    ASSERT_NE(layer_, nullptr);
    manager_ = QVXDBManager::initAndStart(false);
  }
  void TearDown() override {
    if (manager_->status() != 0) {
      manager_->stopDBMgrThread();
      manager_->waitUntilDBMgrThreadStopped();
    }
    StoreTest::TearDown();
  }

  // Passes until the queue is empty (bounded, so that a job that requeues itself forever fails).
  void drain() {
    for (int pass = 0; pass < 20 && manager_->actualQueueLength() > 0; ++pass) {
      manager_->processDBQueue();
    }
    EXPECT_EQ(manager_->actualQueueLength(), 0u);
  }

  // The log lines with any of the texts, in the order written.
  std::vector<std::string> trace(const std::vector<std::string>& texts) {
    logger_->waitUntilWritten();
    std::vector<std::string> found;
    for (const auto& line : captured_->lines()) {
      for (const auto& text : texts) {
        if (line.find(text) != std::string::npos) found.push_back(text);
      }
    }
    return found;
  }

  void setKeepCount(int64_t keep) {
    QVXBeaconResponse response = QVXBeaconResponse::basicResponse();
    response.zazozaVozivConfig()->setLeaf("maxCachedCrashesCount", keep);
    setConfiguration(response);
  }

  // The measurements of the send-metrics directives queued so far.
  std::vector<std::vector<std::string>> sentBatches() {
    std::vector<std::vector<std::string>> batches;
    for (const auto& directive : controller_->takeDirectives()) {
      if (directive->directive() != QVXDirectiveSendMetrics) continue;
      const auto& pair = std::any_cast<const std::vector<std::any>&>(directive->associatedObject());
      batches.push_back(names(std::any_cast<const QVXMeasurementList&>(pair.at(1))));
    }
    return batches;
  }

  std::shared_ptr<QVXSqliteAbstractionLayer> layer_;
  std::shared_ptr<QVXDBManager> manager_;
};

}  // namespace qvx::testing

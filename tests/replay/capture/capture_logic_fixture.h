#pragma once

// The screen of the delegate-owning views' capture logics: the recording screen whose engine finds
// the application's key window as the real one does; the main queue is drained after each test.

#include <memory>

#include "platform/dispatch/main_queue.h"
#include "replay/QuorvaneSessionReplay/screenshots/image_data_source.h"
#include "tests/replay/capture/capture_recording_fakes.h"

namespace qvx::replay::capture_logic_fixture {

class CaptureLogicTest : public capture_recording_fakes::RecordingScreenTest {
 public:
  CaptureLogicTest() : RecordingScreenTest(std::make_shared<ImageDataSource>()) {}
  void TearDown() override {
    platform::drainMainQueue();
    RecordingScreenTest::TearDown();
  }
};

}  // namespace qvx::replay::capture_logic_fixture

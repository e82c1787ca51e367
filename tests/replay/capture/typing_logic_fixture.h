/*
 * Prepares the screen for typing and keyboard tests and switches the masking rules they run under.
 * The configuration lives in the shared Assembly and so outlasts a test, which is why SetUp puts
 * back one without rules each time. A test changes it after SetUp and before the input is judged.
 */
#pragma once

// The typing and keyboard capture logics' screen: the recording screen with no masking rule, and
// the masking configurations and validator the tests switch to.

#include <memory>
#include <vector>

#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/control/configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/screenshots/masking_configuration.h"
#include "replay/QuorvaneSessionReplay/screenshots/validation_protocol.h"
#include "replay/QuorvaneSessionReplay/screenshots/validation_rules.h"
#include "replay/QuorvaneSessionReplay/screenshots/validator.h"
#include "tests/replay/capture/capture_recording_fakes.h"

namespace qvx::replay::typing_logic_fixture {

using namespace screen_fixture;
using capture_recording_fakes::EngineCall;

class TypingLogicTest : public capture_recording_fakes::RecordingScreenTest {
 public:
  void SetUp() override {
    RecordingScreenTest::SetUp();
    unmaskEverything();
  }

  // Replaces the configuration for the whole process, not just for this fixture.
  static void useConfiguration(std::shared_ptr<MaskingConfiguration> configuration) {
    Assembly::shared().configurationController()->setCurrentMaskingConfiguration(
        std::move(configuration));
  }
  static void unmaskEverything() {
    auto none = std::make_shared<MaskingConfiguration>(MaskingLevelType::custom);
    none->removeAllRules();
    useConfiguration(none);
  }
  static void maskInputFields() {
    auto inputs = std::make_shared<MaskingConfiguration>(MaskingLevelType::custom);
    // Clearing first makes inputFields the sole rule, whatever the constructor put in.
    inputs->removeAllRules();
    inputs->add(MaskingRule::inputFields);
    useConfiguration(inputs);
  }
  // The not-masked validator as the shared logic factory composes it.
  static std::shared_ptr<ValidationProtocol> notMaskedValidator() {
    auto notMasked = Assembly::shared().makeNotMaskedValidator();
    // The parent rule gets its own copy of the validator, while the original stands first in the
    // list.
    return std::make_shared<Validator>(std::vector<std::shared_ptr<ValidationProtocol>>{
        notMasked, std::make_shared<ParentViewScreenshotableRule>(
                       notMasked->copy(), std::make_shared<NonTransparentValidationRule>())});
  }
};

}  // namespace qvx::replay::typing_logic_fixture

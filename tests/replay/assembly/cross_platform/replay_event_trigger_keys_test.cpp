#include "replay/QuorvaneSessionReplay/assembly/cross_platform/replay_event_trigger_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/runtime/message_send.h"
#include "platform/runtime/runtime_functions.h"
#include "platform/runtime/selector.h"
#include "replay/QuorvaneSessionReplay/capture/trigger/replay_event_trigger.h"

namespace qvx::replay {
namespace trigger_keys_test {

// The fourteen class properties in the order of the class, read through the runtime as a layer
// reads them: each answers its own name, which is a trigger the gate forwards under that name.
TEST(ReplayEventTriggerKeysTest, EachClassPropertyAnswersItsOwnNameAndNamesATrigger) {
  const char* const keys[] = {"deviceRotation",   "viewDisplay",   "alertOrDialog",
                              "scroll",           "webViewLoad",   "tableReload",
                              "appForeground",    "appBackground", "inputFieldEditing",
                              "keyboardShow",     "keyboardHide",  "mapRegionChange",
                              "datePickerChange", "switchToggle"};
  ASSERT_EQ(std::size(keys), kReplayEventTriggerCount);
  platform::Class* cls = platform::NSClassFromString("QVXReplayEventTriggerKeys");
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls, QVXReplayEventTriggerKeys::staticClass());
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    EXPECT_EQ(platform::msgSend<std::string>(cls, platform::NSSelectorFromString(key)), key);
    const auto trigger = replayEventTriggerFromRawValue(key);
    ASSERT_TRUE(trigger.has_value());
    EXPECT_EQ(rawValue(*trigger), key);
  }
  EXPECT_EQ(QVXReplayEventTriggerKeys::deviceRotation(), "deviceRotation");
  EXPECT_EQ(QVXReplayEventTriggerKeys::switchToggle(), "switchToggle");
}

}  // namespace trigger_keys_test
}  // namespace qvx::replay

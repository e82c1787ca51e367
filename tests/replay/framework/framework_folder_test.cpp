// The framework folder the build makes beside the replay library: the agent must find the replay
// framework in it, with a version it accepts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/foundation/system/bundle.h"

namespace {

TEST(ReplayFrameworkFolderTest, TheAgentReadsAFourPieceVersionWhoseSecondPieceIs349) {
  const auto bundle = platform::Bundle::registerFramework(QVX_REPLAY_FRAMEWORK_DIR);
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleName").asString(),
            std::optional<std::string>("QuorvaneSessionReplay"));

  const std::vector<std::string> pieces =
      qvx::Assembly::shared().getPropertyManager()->getReplayAgentVersion({bundle});
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[1], "349");
}

}  // namespace

#include "agent/ios-core/Events/basic_data_provider.h"

#include <utility>

#include "platform/foundation/system/bundle.h"

namespace qvx {

BasicDataProvider::BasicDataProvider(std::shared_ptr<JailbreakDetectorProtocol> jailBreakDetector)
    : jailBreakDetector_(std::move(jailBreakDetector)),
      operatingSystemVersion_(platform::UIDevice::current()->systemVersion()) {}

std::optional<std::string> BasicDataProvider::appShortVersion() const {
  return platform::Bundle::main()
      ->objectForInfoDictionaryKey("CFBundleShortVersionString")
      .asString();
}

bool BasicDataProvider::isDeviceRooted() {
  std::call_once(rootedOnce_, [this] { rooted_ = jailBreakDetector_->isDeviceJailBroken(); });
  return rooted_;
}

}  // namespace qvx

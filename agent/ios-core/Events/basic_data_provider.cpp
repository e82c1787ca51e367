#include "agent/ios-core/Events/basic_data_provider.h"

#include <utility>

#include "platform/foundation/system/bundle.h"

namespace qvx {

BasicDataProvider::BasicDataProvider(std::shared_ptr<JailbreakDetectorProtocol> jailBreakDetector)
    : jailBreakDetector_(std::move(jailBreakDetector)),
      appShortVersion_(platform::Bundle::main()
                           ->objectForInfoDictionaryKey("CFBundleShortVersionString")
                           .asString()),
      operatingSystemVersion_(platform::UIDevice::current()->systemVersion()) {}

bool BasicDataProvider::isDeviceRooted() {
  std::call_once(rootedOnce_, [this] { rooted_ = jailBreakDetector_->isDeviceJailBroken(); });
  return rooted_;
}

}  // namespace qvx

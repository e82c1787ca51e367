/*
 * Copies the facts of the bundle and the device into members once, at construction, so later reads
 * ask neither; only the jailbreak answer waits for its first request.
 */
#include "agent/ios-core/Events/basic_data_provider.h"

#include <utility>

#include "platform/foundation/system/bundle.h"
#include "platform/kernel/system_control.h"

namespace qvx {

BasicDataProvider::BasicDataProvider(std::shared_ptr<JailbreakDetectorProtocol> jailBreakDetector)
    : jailBreakDetector_(std::move(jailBreakDetector)),
      appBundle_(platform::Bundle::main()->bundleIdentifier()),
      appVersion_(platform::Bundle::main()->objectForInfoDictionaryKey("CFBundleVersion").asString()),
      appShortVersion_(platform::Bundle::main()
                           ->objectForInfoDictionaryKey("CFBundleShortVersionString")
                           .asString()),
      operatingSystemVersion_(platform::UIDevice::current()->systemVersion()),
      deviceModelIdentifier_(platform::sysctlText("hw.machine").value_or("")) {}

bool BasicDataProvider::isDeviceRooted() {
  // Threads that ask at once wait for the same single detector run; should it throw, the flag
  // stays open and the next call runs it again.
  std::call_once(rootedOnce_, [this] { rooted_ = jailBreakDetector_->isDeviceJailBroken(); });
  return rooted_;
}

}  // namespace qvx

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qvx {

// The core module's timer of one request that the app times itself; the classic core's public
// request timing forwards its start and stop to it while forwarding to the event pipeline is on.
// The timer itself is ManualRequestTimer, whose maker the core agent's start installs.
class ManualWebRequestInstrumentation {
 public:
  virtual ~ManualWebRequestInstrumentation() = default;

  // `startRequestTiming`: false when the timer was already started.
  virtual bool startRequestTiming() = 0;
  // `stopRequestTimingObjcWithStatusCode:bytesSent:bytesReceived:`.
  virtual void stopRequestTimingObjc(const std::optional<std::string>& statusCode,
                                     std::int64_t bytesSent, std::int64_t bytesReceived) = 0;

  // `getRequestTimingObjcWith:`: a new timer for the URL text, made by the installed maker; nothing
  // while no maker is installed (before the core agent's start).
  static std::shared_ptr<ManualWebRequestInstrumentation> getRequestTimingObjc(
      const std::optional<std::string>& url) {
    auto& made = maker();
    return made ? made(url) : nullptr;
  }

  using Maker =
      std::function<std::shared_ptr<ManualWebRequestInstrumentation>(const std::optional<std::string>&)>;
  // Installs the maker of timers (tests install a recording one). Not synchronised: set it before
  // the classic core asks for timers.
  static void setMaker(Maker newMaker) { maker() = std::move(newMaker); }

 private:
  static Maker& maker() {
    static Maker& instance = *new Maker;  // never destroyed: timers may be asked for until the end
    return instance;
  }
};

}  // namespace qvx

#include "agent/classic/Quorvane/Startup/quorvane.h"

#include <mutex>

#include "agent/classic/Quorvane/Startup/qvx_globals.h"

namespace qvx {
namespace {
std::mutex gShutdownMutex;
std::function<void()>& shutdownHandler() {
  static auto* handler = new std::function<void()>();
  return *handler;
}
}  // namespace

int32_t Quorvane::status() {
  return QVXGlobals::sharedInstance()->running() ? 2 : 1;
}

bool Quorvane::captureStatus() { return QVXGlobals::sharedInstance()->capturingStatus(); }

void Quorvane::shutdown() {
  std::function<void()> handler;
  {
    std::lock_guard lock(gShutdownMutex);
    handler = shutdownHandler();
  }
  if (handler) handler();
}

void Quorvane::setShutdownHandler(std::function<void()> handler) {
  std::lock_guard lock(gShutdownMutex);
  shutdownHandler() = std::move(handler);
}

}  // namespace qvx

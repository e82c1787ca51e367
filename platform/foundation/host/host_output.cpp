/*
 * Sends text to standard output, or to the newest capture while one is installed. Captures form a
 * chain through previous_, guarded by one mutex, so they must be destroyed in the reverse order of
 * their creation.
 */
#include "platform/foundation/host/host_output.h"

#include <cstdio>
#include <mutex>

namespace platform {
namespace {

std::mutex& outputMutex() {
  // Never destroyed, so that output written during static destruction still finds its lock.
  static std::mutex& m = *new std::mutex;
  return m;
}
StandardOutputCapture* activeCapture = nullptr;

}  // namespace

void hostWriteStandardOutput(std::string_view text) {
  std::lock_guard lock(outputMutex());
  if (activeCapture != nullptr) {
    activeCapture->text_ += text;
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

StandardOutputCapture::StandardOutputCapture() {
  std::lock_guard lock(outputMutex());
  previous_ = activeCapture;
  activeCapture = this;
}

StandardOutputCapture::~StandardOutputCapture() {
  std::lock_guard lock(outputMutex());
  activeCapture = previous_;
}

std::string StandardOutputCapture::text() const {
  std::lock_guard lock(outputMutex());
  return text_;
}

}  // namespace platform

/*
 * Sends a printed line to the innermost live capture or, without one, to stdout. captureMutex()
 * guards the current-capture pointer; captures chain through previous_, so nested ones must end in
 * reverse order.
 */
#include "platform/foundation/host/standard_output.h"

#include <cstdio>

namespace platform {
namespace {

std::mutex& captureMutex() {
  static std::mutex m;
  return m;
}
StandardOutputCapture*& currentCapture() {
  static StandardOutputCapture* capture = nullptr;
  return capture;
}

}  // namespace

void printLine(std::string_view line) {
  {
    std::lock_guard lock(captureMutex());
    if (auto* capture = currentCapture()) {
      // The outer lock is still held, so the capture's destructor cannot finish while the line is
      // added.
      std::lock_guard inner(capture->mutex_);
      capture->lines_.emplace_back(line);
      return;
    }
  }
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

StandardOutputCapture::StandardOutputCapture() {
  std::lock_guard lock(captureMutex());
  previous_ = currentCapture();
  currentCapture() = this;
}

StandardOutputCapture::~StandardOutputCapture() {
  std::lock_guard lock(captureMutex());
  currentCapture() = previous_;
}

std::vector<std::string> StandardOutputCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

}  // namespace platform

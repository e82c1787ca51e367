/*
 * Builds exception objects that record their own call stack, and turns what a block throws into a
 * returned value. The constructor captures the stack, so it marks where the object was made, not
 * where it was thrown.
 */
#include "platform/runtime/exception.h"

#include <execinfo.h>

#include <cstdlib>

namespace platform {

const char* const NSInvalidArgumentException = "NSInvalidArgumentException";
const char* const NSGenericException = "NSGenericException";
const char* const NSInternalInconsistencyException = "NSInternalInconsistencyException";
const char* const NSRangeException = "NSRangeException";
const char* const NSUnknownKeyException = "NSUnknownKeyException";

NSException::NSException(std::string name, std::string reason, ValueDict userInfo)
    : name_(std::move(name)), reason_(std::move(reason)), userInfo_(std::move(userInfo)) {
  // Composed up front because what() is noexcept and hands out a pointer into this object.
  what_ = name_ + ": " + reason_;
  void* frames[64];
  int n = backtrace(frames, 64);
  // One malloc'ed block holds the array and its texts, hence the single free; on null the call
  // stack stays empty.
  char** symbols = backtrace_symbols(frames, n);
  if (symbols != nullptr) {
    for (int i = 0; i < n; ++i) callStack_.emplace_back(symbols[i]);
    std::free(symbols);
  }
}

void NSException::raise(std::string name, std::string reason, ValueDict userInfo) {
  throw NSException(std::move(name), std::move(reason), std::move(userInfo));
}

std::optional<NSException> tryCatch(const std::function<void()>& block) noexcept {
  try {
    try {
      block();
      return std::nullopt;
    } catch (const NSException& e) {
      return e;
    } catch (const std::exception& e) {
      // This new exception's stack shows tryCatch, not the original throw.
      return NSException(NSGenericException, e.what());
    } catch (...) {
      return NSException(NSGenericException, "unknown C++ exception");
    }
  } catch (...) {
    // Building the report itself failed (out of memory): report without details.
    return std::nullopt;
  }
}

}  // namespace platform

#pragma once

// The seven session delegate callbacks the URL session hooks install, in the order of
// installation.

#include <array>

#include "platform/foundation/url/url_session_delegate.h"

namespace qvx {

enum class DelegateHook {
  didFinishEvents,
  didComplete,
  didFinishCollectingMetrics,
  didBecomeDownloadTask,
  didSendBodyData,
  didReceiveData,
  didWriteData,
};

inline constexpr std::array<DelegateHook, 7> kDelegateHooks = {
    DelegateHook::didFinishEvents,       DelegateHook::didComplete,
    DelegateHook::didFinishCollectingMetrics, DelegateHook::didBecomeDownloadTask,
    DelegateHook::didSendBodyData,       DelegateHook::didReceiveData,
    DelegateHook::didWriteData,
};

// One callback: its selector, the class marker that records the hook, the selector under which
// the app's implementation stays callable, the label of the failure message and the key of the
// re-entry guard.
struct DelegateRow {
  const char* selector;
  const char* marker;
  const char* replacement;
  const char* label;
  const void* guardKey;
};

const DelegateRow& delegateRow(DelegateHook hook);

}  // namespace qvx

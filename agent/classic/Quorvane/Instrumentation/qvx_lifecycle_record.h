#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/classic/Quorvane/Actions/qvx_action.h"
#include "platform/foundation/values/date.h"
#include "platform/runtime/runtime.h"

namespace qvx {

// The four timing points of one view (view controller, scene or SwiftUI view) and its open
// lifecycle action. One record per view object, attached to it under `lifecycleKey()` and released
// with it. Read and written on the main thread only.
class QVXLifecycleRecord : public platform::NSObject {
  QVX_OBJECT(QVXLifecycleRecord)

 public:
  using OptionalDate = std::optional<platform::Date>;

  // A new record: start stamped with the agent time and the next lifecycle sequence number.
  static std::shared_ptr<QVXLifecycleRecord> make();
  // The association key of the records.
  static const void* lifecycleKey();
  // The record attached to the object (made and attached on first use when `create`).
  static std::shared_ptr<QVXLifecycleRecord> of(const platform::Id& object, bool create) {
    return of(object.get(), create);
  }
  static std::shared_ptr<QVXLifecycleRecord> of(const platform::Object* object, bool create);

  OptionalDate didStartTime;
  uint32_t didStartSequence = 0;
  OptionalDate didLoadTime;
  uint32_t didLoadSequence = 0;  // 0: this appearance had no load step
  OptionalDate willAppearTime;
  uint32_t willAppearSequence = 0;
  OptionalDate didAppearTime;
  uint32_t didAppearSequence = 0;
  int32_t appearSessionId = 0;
  QVXAction::Ptr action;
  bool isVisible = false;
  bool initialDisplay = true;
  std::optional<std::string> swiftUIViewName;

 protected:
  QVXLifecycleRecord() = default;
};

}  // namespace qvx

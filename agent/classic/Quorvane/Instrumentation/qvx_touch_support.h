#pragma once

// Small helpers shared by the touch, cell and delegate hooks of the automatic user actions.

#include <string>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/log_level.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "platform/runtime/runtime.h"

namespace qvx::touch_detail {

// Whether the logger takes lines of level ALL now (also while no level is set, when lines are
// held back). Lines whose arguments cost something (dates, descriptions) are built only then.
inline bool allLinesAdmitted() {
  return QVXDiagLogWouldWrite(QVXDiagLogLevelAll);
}

// The runtime name of an object's class ("nil" for none).
inline std::string classNameOf(const platform::Object* object) {
  return platform::class_getName(object ? object->isa() : nullptr);
}
inline std::string classNameOf(const platform::Id& object) {
  return classNameOf(object.get());
}

bool uiActionNamePrivacy();
bool filterSwiftUIActionDuplicates();

}  // namespace qvx::touch_detail

// A line of level ALL (its arguments, like those of every QVXLog line, are evaluated only when the
// logger takes it).
#define QVXLogAll(category, ...) QVXLog(All, category, __VA_ARGS__)

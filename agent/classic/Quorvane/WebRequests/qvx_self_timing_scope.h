#pragma once

#include <string>

#include "agent/classic/Quorvane/Vocabulary/qvx_self_timing.h"

namespace qvx {

// Self-timing of one installation, labelled "<class>-<selector>", ended on every way out.
template <class Owner>
class QVXSelfTimingScope {
 public:
  explicit QVXSelfTimingScope(const std::string& label) : token_(qvx_startTiming<Owner>(label)) {}
  ~QVXSelfTimingScope() { qvx_endTiming<Owner>(token_); }
  QVXSelfTimingScope(const QVXSelfTimingScope&) = delete;
  QVXSelfTimingScope& operator=(const QVXSelfTimingScope&) = delete;

 private:
  std::string token_;
};

}  // namespace qvx

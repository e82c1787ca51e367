#include "agent/classic/Quorvane/Vocabulary/qvx_diag_log.h"

#include "agent/classic/Quorvane/Core/qvx_core.h"

namespace qvx {

namespace diag_log_detail {

QVXDiagLogLine formattingFailed(const char* reason, const char* format) {
  QVXDiagLogLine line{true, QVXDiagLogLevelSevere, {}};
  try {
    line.message =
        platform::format("[QVXDiagLog: string formatting failed: %@] format: %@", reason, format);
  } catch (...) {
    line.message = "[QVXDiagLog: string formatting failed and fallback formatting also failed]";
  }
  return line;
}

namespace {
thread_local std::string tLineText;
thread_local bool tLineTextInUse = false;
constexpr std::size_t kKeptLineText = 64 * 1024;
}  // namespace

LineText::LineText() : text_(&own_), borrowed_(!tLineTextInUse) {
  if (!borrowed_) return;
  tLineTextInUse = true;
  tLineText.clear();
  text_ = &tLineText;
}

LineText::~LineText() {
  if (!borrowed_) return;
  if (tLineText.capacity() > kKeptLineText) tLineText = std::string();
  tLineTextInUse = false;
}

}  // namespace diag_log_detail

LegacyLoggerProtocol& QVXDiagLogLogger() {
  // The logger lives for the process; keep one reference instead of asking the registry per line.
  // Never destroyed: any thread may still log while the process exits.
  static const auto& logger =
      *new const std::shared_ptr<LegacyLoggerProtocol>(QVXCore::getLegacyLogger());
  return *logger;
}

bool QVXDiagLogWouldWrite(int64_t level) {
  return QVXDiagLogWouldWrite(QVXDiagLogLogger(), level);
}

}  // namespace qvx

#include "tools/symbol-client/Sources/qvx_runtime_controller.h"

#include "tools/symbol-client/Sources/qvx_diagnostics.h"
#include "tools/symbol-client/Sources/qvx_properties.h"

namespace qvx::symbols {

void QVXRuntimeController::initializeDiagnostics() {
  QVXDiagnostics::setCategoryOn(QVXLogCategory::General);
  const auto level = QVXProperties::logLevel();
  QVXDiagnostics::setLogLevelWithString(level ? *level : "INFO");
  if (!level || QVXDiagnostics::logLevel() > QVXLogLevel::FINE) return;
  if (const auto names = QVXProperties::diagnosticCategories()) {
    std::vector<std::string> texts;
    for (const auto& name : *names) {
      if (const std::string* text = name.stringPtr()) texts.push_back(*text);
    }
    QVXDiagnostics::setCategories(texts);
  } else {
    QVX_DIAG(QVXLogLevel::INFO, QVXLogCategory::Session, "Turning ON all diagnostic categories");
    QVXDiagnostics::setCategoryOn(~std::uint64_t{0});
  }
}

}  // namespace qvx::symbols

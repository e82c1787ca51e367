#pragma once

namespace qvx::symbols {

// Runs the tool's commands. For now it only sets up the diagnostics log.
class QVXRuntimeController {
 public:
  // Category General on; the level from the settings ("INFO" when none is given); when a level of
  // FINE or finer was given, the categories from the settings, or all of them when none are
  // named.
  static void initializeDiagnostics();
};

}  // namespace qvx::symbols

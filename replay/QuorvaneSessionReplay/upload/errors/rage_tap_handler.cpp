/*
 * Converts the touch times of a detected rage tap to doubles and has an operation mark those
 * touches as hidden, logging a failure.
 */
#include "replay/QuorvaneSessionReplay/upload/errors/rage_tap_handler.h"

#include <vector>

#include "replay/QuorvaneSessionReplay/storage/rage_taps_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

void RageTapHandler::rageTapDetected(const platform::ValueArray& uiTouchTimestamps) {
  if (!rageTapsOperationFactory_) return;
  std::vector<double> timestamps;
  timestamps.reserve(uiTouchTimestamps.size());
  for (const platform::Value& timestamp : uiTouchTimestamps) {
    // Entries that give no number are dropped and the others keep their order; if none is left,
    // the operation is still made with an empty list.
    if (const auto seconds = timestamp.asDouble()) timestamps.push_back(*seconds);
  }
  const auto operation =
      rageTapsOperationFactory_->makeOperation(RageTapsOperationType::markTouchesAsHidden(
          std::move(timestamps), [](const ReplayError& error) {
            SRLogger::log(LogCategory::operations,
                          "Error marking touches in rage tap: " + error.description(),
                          LogLevel::severe, false, false);
          }));
  // Started directly on the calling thread instead of being added to a queue.
  if (operation) operation->start();
}

}  // namespace qvx::replay

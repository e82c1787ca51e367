/*
 * Decides for each stored session whether it goes on, is deleted or is left alone, then deletes
 * the rejected ones. execute() has classifySessions() split the list, which asks isExpired() about
 * sessions with content and sends a beacon for the expired ones. The visit ids of the removed list
 * go into a single removal, and the kept list travels inside its success closure until that
 * removal answers. Splitting changes no member but does start beacons, so a second call would send
 * them again.
 */
#include "replay/QuorvaneSessionReplay/storage/operations/remove_invalid_sessions_operation.h"

#include <algorithm>

#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/storage/session_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/configuration_data_sources.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/tracking_configuration.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/reasons_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_limits.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

RemoveInvalidSessionsOperation::RemoveInvalidSessionsOperation(
    std::optional<std::vector<VisitId>> crashedVisitIds, Sessions sessions,
    std::shared_ptr<TrackingConfigurationDataSource> trackingConfigurationDataSource,
    std::shared_ptr<SessionOperationFactory> sessionOperationFactory,
    std::shared_ptr<ReasonsOperationFactory> reasonsOperationFactory,
    SuccessHandler onSuccessHandler, ErrorHandler onErrorHandler)
    : crashedVisitIds_(std::move(crashedVisitIds)),
      sessions_(std::move(sessions)),
      trackingConfigurationDataSource_(std::move(trackingConfigurationDataSource)),
      sessionOperationFactory_(std::move(sessionOperationFactory)),
      reasonsOperationFactory_(std::move(reasonsOperationFactory)),
      onSuccessHandler_(std::move(onSuccessHandler)),
      onErrorHandler_(std::move(onErrorHandler)) {}

// Age is counted from the last event, not from the start of the session. The comparison is strict:
// with a retention of 600 seconds, a session aged 600 is still kept and one aged 600.5 has
// expired.
bool RemoveInvalidSessionsOperation::isExpired(const Session& session) const {
  const auto last = session.lastEventTimestamp();
  // Without a recorded last event there is no age to measure, so such a session does not expire
  // here.
  if (!last) return false;
  std::shared_ptr<TrackingConfiguration> configuration;
  if (trackingConfigurationDataSource_) {
    configuration = trackingConfigurationDataSource_->trackingConfiguration();
  }
  // These limits apply when there is no data source or it yields no configuration. A configuration
  // replaces them outright, whether its times are longer or shorter.
  Time retention = Time::Minutes(session.isPartiallySent() ? ReplayLimits::kLongRetentionMinutes
                                                           : ReplayLimits::kShortRetentionMinutes);
  if (configuration) {
    retention = session.isPartiallySent() ? configuration->longRetentionTime()
                                          : configuration->shortRetentionTime();
  }
  // A last event in the future gives a negative age: the session is kept.
  const double age = platform::Date::now().timeIntervalSinceDate(*last);
  return age > static_cast<double>(retention.seconds());
}

// The caller lists the session for removal whatever becomes of the beacon. The closures hold their
// own copy of the prefix and nothing of this operation, so they do not depend on its lifetime.
void RemoveInvalidSessionsOperation::sendRetentionReason(const std::shared_ptr<Session>& session) {
  if (!reasonsOperationFactory_) return;
  const std::string prefix = "Retention Time RFNSR for session " + session->visitId().description();
  reasonsOperationFactory_
      ->makeOperation(ReasonsOperationType::send(
          Reason::retentionTime, session, platform::Date::now(),
          [prefix] { SRLogger::log(LogCategory::operations, prefix + " was sent", LogLevel::all); },
          [prefix](const ReplayError& error) {
            SRLogger::log(LogCategory::operations,
                          prefix + " failed with error: " + errorDebugForm(error),
                          LogLevel::severe);
          }))
      ->start();
}

std::pair<RemoveInvalidSessionsOperation::Sessions, RemoveInvalidSessionsOperation::Sessions>
RemoveInvalidSessionsOperation::classifySessions() {
  Sessions kept;
  Sessions removed;
  for (const auto& session : sessions_) {
    // A null entry ends up in neither list.
    if (!session) continue;
    const bool hasEvents = !session->events().empty();
    const bool hasJobs = !session->jobs().empty();
    // Tested before expiry, so a session without content is dropped without a beacon.
    if (!hasEvents && !hasJobs) {
      removed.push_back(session);
      continue;
    }
    if (isExpired(*session)) {
      sendRetentionReason(session);
      removed.push_back(session);
      continue;
    }
    // Pending jobs settle the matter: neither the state nor the crash list is consulted.
    if (hasJobs) {
      kept.push_back(session);
      continue;
    }
    const auto state = static_cast<std::int16_t>(session->state());
    // An empty list differs from no list: with an empty one no session counts as crashed, so only
    // state 2 is kept and every other state is removed. For a listed visit, state 0 is kept and
    // state 1 removed; for an unlisted one both are removed.
    if (crashedVisitIds_) {
      const bool crashed = std::find(crashedVisitIds_->begin(), crashedVisitIds_->end(),
                                     session->visitId()) != crashedVisitIds_->end();
      const bool keep = crashed ? (state == 0 || state == 2 || state == 3) : state == 2;
      (keep ? kept : removed).push_back(session);
    } else if (state == 1) {
      removed.push_back(session);
    }
    // No crash list and any other state: neither removed nor passed on; the crash path of the
    // next start decides.
  }
  return {std::move(kept), std::move(removed)};
}

void RemoveInvalidSessionsOperation::execute() {
  auto classified = classifySessions();
  Sessions kept = std::move(classified.first);
  const Sessions removed = std::move(classified.second);
  // With nothing to delete no removal is made, so the error handler cannot be called on this path.
  if (removed.empty()) {
    finishThen([&] {
      if (onSuccessHandler_) onSuccessHandler_(kept);
    });
    return;
  }
  std::vector<VisitId> visitIds;
  visitIds.reserve(removed.size());
  for (const auto& session : removed) visitIds.push_back(session->visitId());
  // Both closures refer to this local, so they have to run before start() returns. The first
  // answer wins and later ones are ignored, which keeps the operation from finishing twice.
  bool reported = false;
  sessionOperationFactory_
      ->makeOperation(SessionOperationType::remove(
          std::move(visitIds),
          [this, &reported, kept = std::move(kept)] {
            if (reported) return;
            reported = true;
            finishThen([&] {
              if (onSuccessHandler_) onSuccessHandler_(kept);
            });
          },
          [this, &reported](const ReplayError& error) {
            if (reported) return;
            reported = true;
            finishThen([&] {
              if (onErrorHandler_) onErrorHandler_(error);
            });
          }))
      ->start();
  if (!reported) finish();  // a removal that never answered: nothing to hand on
}

}  // namespace qvx::replay

/*
 * Follows the agent's visits with one current session object, which it changes in place and queues
 * for saving. A new visit is compared with the current one: the same visit is ignored, a changed
 * sequence number renames the session, and a different visit ends it and starts another. The
 * server id must be accepted before a session starts, and the sampling state arrives later through
 * a separate call. Saving is queued after the change, so a failed save is logged and leaves the
 * session current.
 */
#include "replay/QuorvaneSessionReplay/control/session/session_handler.h"

#include <utility>
#include <vector>

#include "platform/foundation/values/date.h"
#include "platform/uikit/ui_window.h"
#include "replay/QuorvaneSessionReplay/screenshots/image_data_source.h"
#include "replay/QuorvaneSessionReplay/storage/log_manager.h"
#include "replay/QuorvaneSessionReplay/storage/operations/save_sessions_operation.h"
#include "replay/QuorvaneSessionReplay/storage/session_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_factory_protocol.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/listeners/start_session_event_listener.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/workable.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

namespace session_handler_detail {

// "42_7-3": visitor, session and, when 0 or more, the sequence number.
std::string visitText(const VisitId& visit) {
  return visit.visitorId + "_" + VisitId::makeVisitId(visit.sessionId, visit.sessionSeq);
}

const char* stateText(SessionState state) {
  switch (state) {
    case SessionState::trimCrash:
      return "Trim Crash";
    case SessionState::recording:
      return "Recording";
    case SessionState::full:
      return "Full";
    case SessionState::fullCrash:
      return "Full crash";
  }
  return "Unknown";
}

constexpr const char* kNoKeyWindowMessage =
    "It was not possible to get the screen size after trying to get current main window. The "
    "session is going to have the default device size";

}  // namespace session_handler_detail

SessionHandler::SessionHandler(std::shared_ptr<Workable> workable,
                               std::shared_ptr<CurrentSessionDataSource> currentSessionDS,
                               std::shared_ptr<ImageDataSourceProtocol> imageDataSorce,
                               std::shared_ptr<SessionOperationFactory> sessionOpFactory,
                               std::shared_ptr<StartSessionEventListener> startSessionEventListener,
                               std::shared_ptr<LogManager> logManager,
                               std::shared_ptr<ConnectionFactoryProtocol> connectionFactory)
    : workable_(std::move(workable)),
      currentSessionDS_(std::move(currentSessionDS)),
      imageDataSorce_(std::move(imageDataSorce)),
      sessionOpFactory_(std::move(sessionOpFactory)),
      startSessionEventListener_(std::move(startSessionEventListener)),
      logManager_(std::move(logManager)),
      connectionFactory_(std::move(connectionFactory)) {}

void SessionHandler::newSession(const SessionNotificationData& data) {
  using session_handler_detail::visitText;
  const VisitId& next = data.visitId;
  if (const auto current = currentSessionDS_->currentSession()) {
    const VisitId visit = current->visitId();
    if (visit == next) {
      SRLogger::log(
          LogCategory::tracking,
          "There is already a recording session in course with the same visitId " + visitText(next),
          LogLevel::all);
      return;
    }
    // The equality test above has returned for a full match, so what differs here is the sequence
    // number: 42_7-3 becomes 42_7-4 and the session object is kept.
    if (visit.visitorId == next.visitorId && visit.sessionId == next.sessionId) {
      // The agent split its session: the same session goes on under the new sequence number.
      current->setSessionSeq(next.sessionSeq);
      // Taken as text now and captured by value, since the callback may run after this method has
      // returned.
      const std::string renamed = visitText(current->visitId());
      save(current, [renamed] {
        SRLogger::log(LogCategory::sessionReplay,
                      "New sesssion from MA due to a split. Update current session "
                      "identifier to: visitId:" +
                          renamed,
                      LogLevel::all);
      });
      return;
    }
    // Ends the old session before the server id is tried, so if the steps below give up, no
    // session is current.
    endCurrentSession();
  }

  if (!connectionFactory_) return;
  try {
    // Must succeed before the session starts; on a ReplayError the error is logged and the visit
    // dropped.
    connectionFactory_->updateServerId(data.serverId);
  } catch (const ReplayError& error) {
    SRLogger::log(LogCategory::tracking, error.description(), LogLevel::severe);
    return;
  }
  startNewSession(next, SessionState::recording);
  // The listener is called last, when the new session is already in the data source and can be
  // read from it.
  if (startSessionEventListener_) startSessionEventListener_->sessionStarted();
}

// Changes the state on the shared session object, then saves it. Without a current session the
// state is dropped and not kept for the next one.
void SessionHandler::sessionStatusChanged(SessionState state) {
  const auto session = currentSessionDS_->currentSession();
  if (!session) return;
  session->setState(state);
  SRLogger::log(LogCategory::tracking,
                std::string("Session state updated to ") + session_handler_detail::stateText(state),
                LogLevel::all);
  save(session, nullptr);
}

void SessionHandler::sessionDiscarded() {
  endCurrentSession();
}

void SessionHandler::endCurrentSession() {
  // Told before the clear below, while the current session can still be looked up. A discard
  // reaches this even when no session is current.
  if (startSessionEventListener_ && startSessionEventListener_->respondsToSessionWillEnd()) {
    startSessionEventListener_->sessionWillEnd();
  }
  currentSessionDS_->clearCurrentSession();
}

void SessionHandler::startNewSession(const VisitId& visitId, SessionState state) {
  SRLogger::log(LogCategory::sessionReplay,
                "New sessionId:" + std::to_string(visitId.sessionId) +
                    ", sessionSeq:" + std::to_string(visitId.sessionSeq) +
                    ", visitorId:" + visitId.visitorId + " from MA",
                LogLevel::all);

  double width = kDefaultDeviceWidth;
  double height = kDefaultDeviceHeight;
  // A missing data source, window or screen leads to the default size, and the warning then goes
  // to both SRLogger and the log manager.
  const auto window = imageDataSorce_ ? imageDataSorce_->keyWindow() : nullptr;
  const auto screen = window ? window->screen() : nullptr;
  if (screen) {
    const auto size = screen->bounds().size;
    width = size.width;
    height = size.height;
  } else {
    using session_handler_detail::kNoKeyWindowMessage;
    SRLogger::log(LogCategory::sessionReplay, kNoKeyWindowMessage, LogLevel::warning);
    if (logManager_) logManager_->addLog(kNoKeyWindowMessage, platform::Date::now(), std::nullopt);
  }

  auto session = std::make_shared<Session>(visitId, state, width, height);
  // Made current before the save is queued, so the session is in use whether or not the save
  // succeeds.
  currentSessionDS_->setCurrentSession(session);
  const std::string saved = "Saved session (visitId=" + session_handler_detail::visitText(visitId);
  save(session, [saved] { SRLogger::log(LogCategory::sessionReplay, saved, LogLevel::all); });
}

void SessionHandler::save(const std::shared_ptr<Session>& session,
                          std::function<void()> onSuccess) {
  // The operation shares ownership of the session, so a later clear of the current session does
  // not free it before the save. Without a worker the operation is dropped and neither callback is
  // called from here.
  auto operation = std::make_shared<SaveSessionsOperation>(
      sessionOpFactory_ ? sessionOpFactory_->sessionsRepository() : nullptr,
      std::vector<std::shared_ptr<Session>>{session}, std::move(onSuccess),
      [](const ReplayError& error) {
        SRLogger::log(LogCategory::sessionReplay, "Error storing session " + error.description(),
                      LogLevel::severe);
      });
  if (workable_) workable_->addRecordingOperation(std::move(operation));
}

}  // namespace qvx::replay

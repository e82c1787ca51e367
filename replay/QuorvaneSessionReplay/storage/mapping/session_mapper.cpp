/*
 * Converts a session to and from its row. Writing covers only the session's own attributes: child
 * mappers call toEntity to get the parent row and then attach their rows themselves. Reading goes
 * the other way and rebuilds the whole tree, running the event, job and image mappers over the
 * row's relations.
 */
#include "replay/QuorvaneSessionReplay/storage/mapping/session_mapper.h"

#include <cmath>
#include <optional>

#include "replay/QuorvaneSessionReplay/storage/mapping/beacon_data_job_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/event_mappers.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/fetch_first.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/mapped_number.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/screenshot_job_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/session_image_mapper.h"

namespace qvx::replay {

std::shared_ptr<DBSession> SessionMapper::toEntity(const Session& session, Context& context) const {
  const VisitId visit = session.visitId();
  auto row = fetchFirst<DBSession>(context, "DBSession", agentIdentifierPredicate(session.identifier()));
  if (row) {
    // This logs the visitor and session texts as stored, so it has to run before the setters below
    // replace them.
    logMapping("Fetched Session with visitId: " + row->visitorId().value_or("") + "_" +
               row->sessionId().value_or(""));
  } else {
    row = insertNew<DBSession>(context, "DBSession");
    logMapping("Created Session with visitId: " + visit.visitText());
  }
  row->setAgentIdentifier(session.identifier());
  row->setVisitorId(visit.visitorId);
  // Session id and sequence number share this one column; toModel splits them again with
  // parseSessionId, so the two functions must agree on the format.
  row->setSessionId(VisitId::makeVisitId(visit.sessionId, visit.sessionSeq));
  row->setDeviceWidth(platform::Value(session.deviceWidth()));
  row->setDeviceHeight(platform::Value(session.deviceHeight()));
  row->setState(static_cast<std::int16_t>(session.state()));
  row->setIsPartiallySent(session.isPartiallySent());
  row->setDidCrash(session.didCrash());
  row->setLastEventTimestamp(session.lastEventTimestamp());
  return row;
}

std::shared_ptr<Session> SessionMapper::toModel(const DBSession& entity) const {
  const auto parsed = VisitId::parseSessionId(entity.sessionId().value_or(""));
  // The sizes pass through mappedInteger, which cuts fractions: a stored width of 390.5 comes back
  // as 390.0. An absent state reads as the state with raw value 0.
  auto session = std::make_shared<Session>(
      VisitId{entity.visitorId().value_or(""), parsed.sessionId, parsed.sessionSeq},
      static_cast<SessionState>(entity.state().value_or(0)),
      static_cast<double>(mappedInteger(entity.deviceWidth())),
      static_cast<double>(mappedInteger(entity.deviceHeight())));
  session->setIdentifier(entity.agentIdentifier().value_or(""));
  session->setPartiallySent(entity.isPartiallySent().value_or(false));
  session->setDidCrash(entity.didCrash().value_or(false));
  session->setLastEventTimestamp(entity.lastEventTimestamp());

  // Each add links the child back to the session; the first of two with one identifier stays.
  const EventMapper events;
  // Nothing is caught in these loops, so one row that cannot be mapped, such as a plain event
  // whose type names no kind, ends the read of the whole session.
  for (const auto& row : entity.dbEvents()) session->addEvent(events.toModel(*row));
  const ScreenshotJobMapper screenshotJobs;
  for (const auto& row : entity.dbScreenshotJobs()) session->addJob(screenshotJobs.toModel(*row));
  const BeaconDataJobMapper beaconDataJobs;
  for (const auto& row : entity.dbDataJobs()) session->addJob(beaconDataJobs.toModel(*row));
  const SessionImageMapper images;
  for (const auto& row : entity.dbSessionImages()) session->addImage(images.toModel(*row));
  return session;
}

}  // namespace qvx::replay

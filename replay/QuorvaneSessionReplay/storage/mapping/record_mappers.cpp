// The mappers of the stored records that are not events: session images, upload jobs, log lines
// and self-monitoring records.

#include <cstdint>

#include "replay/QuorvaneSessionReplay/storage/mapping/beacon_data_job_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/fetch_first.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/log_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/screenshot_job_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/self_monitoring_serialized_data_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/session_image_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/session_mapper.h"

namespace qvx::replay {
namespace {

// The row of a record that belongs to a session: found by identifier, or made and added to the
// session's row through `attach`.
template <class Entity, class Model, class Attach>
std::shared_ptr<Entity> sessionChildRecordRow(const Model& model, platform::NSManagedObjectContext& context,
                                        const char* entityName, Attach attach,
                                        const char* foundText, const char* createdText) {
  // The session lambda runs only when no row has the record's identifier. An existing record
  // therefore keeps its link and leaves the session's row untouched, while a new one also writes
  // the session's current attributes through SessionMapper before it is attached.
  return fetchOrAttach<Entity>(
      context, entityName, model.identifier(), model.session(),
      [&](const Session& session) { return SessionMapper().toEntity(session, context); }, attach,
      foundText, createdText);
}

}  // namespace

std::shared_ptr<DBSessionImage> SessionImageMapper::toEntity(const SessionImage& image,
                                                             Context& context) const {
  auto row = sessionChildRecordRow<DBSessionImage>(
      image, context, "DBSessionImage",
      [](DBSession& session, const std::shared_ptr<DBSessionImage>& child) {
        session.addDbSessionImagesObject(child);
      },
      "Fetched DBSessionImage ", "Created DBSessionImage ");
  // fetchOrAttach only logs the identifier of a new row and does not store it. Without this line
  // the next toEntity for the same image would find nothing and attach a second row.
  row->setAgentIdentifier(image.identifier());
  row->setScreenshotId(image.screenshotId());
  return row;
}

std::shared_ptr<SessionImage> SessionImageMapper::toModel(const DBSessionImage& entity) const {
  auto image = std::make_shared<SessionImage>(entity.screenshotId().value_or(""));
  // Carrying the stored identifier over lets a later toEntity on this model update the same row
  // instead of adding another.
  image->setIdentifier(entity.agentIdentifier().value_or(""));
  return image;
}

std::shared_ptr<DBScreenshotJob> ScreenshotJobMapper::toEntity(const ScreenshotJob& job,
                                                               Context& context) const {
  // The row is already linked to its session when the attributes below are set. They are written
  // for a found row as well as a new one, so a second call with the same identifier overwrites the
  // earlier values.
  auto row = sessionChildRecordRow<DBScreenshotJob>(
      job, context, "DBScreenshotJob",
      [](DBSession& session, const std::shared_ptr<DBScreenshotJob>& child) {
        session.addDbScreenshotJobsObject(child);
      },
      "Fetched DBScreenshotJob ", "Created DBScreenshotJob ");
  row->setAgentIdentifier(job.identifier());
  row->setScreenshotId(job.screenshotId());
  row->setVisitId(job.visitId());
  row->setVisitorId(job.visitorId());
  row->setTimestamp(job.timestamp());
  return row;
}

std::shared_ptr<ScreenshotJob> ScreenshotJobMapper::toModel(const DBScreenshotJob& entity) const {
  // Each absent column gets a default, so an incomplete row still gives a job rather than an
  // error. The session is not set here; SessionMapper::toModel links the job when it adds it.
  auto job = std::make_shared<ScreenshotJob>(
      entity.screenshotId().value_or(""), entity.visitId().value_or(""),
      entity.visitorId().value_or(""), entity.timestamp().value_or(platform::Date()));
  job->setIdentifier(entity.agentIdentifier().value_or(""));
  return job;
}

std::shared_ptr<DBBeaconDataJob> BeaconDataJobMapper::toEntity(const BeaconDataJob& job,
                                                               Context& context) const {
  // Data jobs hang on the session's dbDataJobs relation, apart from the screenshot jobs, and
  // SessionMapper::toModel reads them back from there. The null text means that finding an
  // existing row logs nothing; only a creation leaves a trace line.
  auto row = sessionChildRecordRow<DBBeaconDataJob>(
      job, context, "DBBeaconDataJob",
      [](DBSession& session, const std::shared_ptr<DBBeaconDataJob>& child) {
        session.addDbDataJobsObject(child);
      },
      nullptr, "Created DBBeaconDataJob ");
  row->setAgentIdentifier(job.identifier());
  row->setData(job.data());
  row->setVisitId(job.visitId());
  row->setStartTime(job.startTime());
  row->setEndTime(job.endTime());
  // The row's 16 bits hold every version: above 32767 they are stored as the negative of the
  // same bits and read back unsigned.
  row->setProtocolVersion(static_cast<std::int16_t>(job.protocolVersion()));
  return row;
}

std::shared_ptr<BeaconDataJob> BeaconDataJobMapper::toModel(const DBBeaconDataJob& entity) const {
  // The cast to 16 unsigned bits undoes the signed storage: version 40000 is stored as -25536 and
  // becomes 40000 again here. Without it, versions above 32767 would come out negative. An absent
  // version reads as 0.
  auto job = std::make_shared<BeaconDataJob>(
      entity.data().value_or(platform::Bytes()), entity.visitId().value_or(""),
      entity.startTime().value_or(platform::Date()), entity.endTime().value_or(platform::Date()),
      static_cast<std::uint16_t>(entity.protocolVersion().value_or(0)));
  job->setIdentifier(entity.agentIdentifier().value_or(""));
  return job;
}

std::shared_ptr<DBLog> LogMapper::toEntity(const Log& log, Context& context) const {
  // A log line has no parent, so no session row is looked up or made, and the visit is kept only
  // as the text set below. That is why this goes through fetchOrInsert rather than
  // sessionChildRecordRow.
  auto row = fetchOrInsert<DBLog>(context, "DBLog", log.identifier(), "Fetched DBLog ",
                                  "Created DBLog ");
  // Needed for a new row, which fetchOrInsert returns without its identifier; later lookups
  // compare this column.
  row->setAgentIdentifier(log.identifier());
  row->setVisitId(log.visitId());
  row->setTime(log.time());
  row->setValue(log.value());
  return row;
}

std::shared_ptr<Log> LogMapper::toModel(const DBLog& entity) const {
  // The constructor takes visit, time and value in that order. Visit and value both come from text
  // columns, so swapping them would not be caught by their types.
  auto log = std::make_shared<Log>(entity.visitId().value_or(""),
                                   entity.time().value_or(platform::Date()),
                                   entity.value().value_or(""));
  log->setIdentifier(entity.agentIdentifier().value_or(""));
  return log;
}

std::shared_ptr<DBSelfMonitoringSerializedData> SelfMonitoringSerializedDataMapper::toEntity(
    const SelfMonitoringSerializedData& data, Context& context) const {
  // Like log lines, these records stand alone and need no session. A found row is reused without a
  // trace line because its text is null.
  auto row = fetchOrInsert<DBSelfMonitoringSerializedData>(
      context, "DBSelfMonitoringSerializedData", data.identifier(), nullptr,
      "Created SelfMonitoringSerialezData ");
  row->setAgentIdentifier(data.identifier());
  row->setData(data.data());
  row->setVisitId(data.visitId());
  row->setCreationTime(data.creationTime());
  // The type is stored as its raw number, so renumbering the enumerators would change the meaning
  // of rows already in the store.
  row->setType(rawValue(data.type()));
  return row;
}

std::shared_ptr<SelfMonitoringSerializedData> SelfMonitoringSerializedDataMapper::toModel(
    const DBSelfMonitoringSerializedData& entity) const {
  // The cast does not check the number: a raw value without an enumerator passes through
  // unchanged, and an absent one becomes the type with raw value 0. The visit id is handed over as
  // an optional, without the default the other fields get.
  auto data = std::make_shared<SelfMonitoringSerializedData>(
      entity.visitId(), entity.creationTime().value_or(platform::Date()),
      entity.data().value_or(""), static_cast<SelfMonitoringType>(entity.type().value_or(0)));
  data->setIdentifier(entity.agentIdentifier().value_or(""));
  return data;
}

}  // namespace qvx::replay

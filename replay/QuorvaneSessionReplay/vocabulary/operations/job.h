#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <optional>
#include <utility>
#include <vector>

#include "platform/foundation/values/date.h"
#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/identified_model.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

class Session;

// The base of the upload jobs: the visit key it belongs to (visitor id, "_", session text) and,
// while that object lives, its session (held weakly).
class Job : public IdentifiedModel {
 public:
  explicit Job(std::string visitId) : visitId_(std::move(visitId)) {}

  const std::string& visitId() const { return visitId_; }

  std::shared_ptr<Session> session() const { return session_.get(); }
  void setSession(const std::shared_ptr<Session>& session) { session_.set(session); }

  // Whether the job is older than `retentionTime` seconds and is dropped unsent. Each kind of job
  // measures its age from its own reference date.
  virtual bool shouldDiscardDueRetentionTime(double retentionTime) const = 0;

 protected:
  // The retention rule of every job: 0.0 keeps a job for ever; otherwise the job goes when now
  // less `reference` (seconds since 1970) is strictly above `retentionTime`. A reference in the
  // future or a NaN retention keeps it.
  static bool isPastRetentionTime(platform::Date reference, double retentionTime) {
    if (retentionTime == 0.0) return false;
    return platform::Date::now().timeIntervalSince1970() - reference.timeIntervalSince1970() >
           retentionTime;
  }

 private:
  const std::string visitId_;
  OwnerReference<Session> session_;
};

// One screenshot to upload: the identifier (and file name) of the screenshot, the visitor and
// the time it was taken.
class ScreenshotJob : public Job {
 public:
  ScreenshotJob(std::string screenshotId, std::string visitId, std::string visitorId,
                platform::Date timestamp)
      : Job(std::move(visitId)),
        screenshotId_(std::move(screenshotId)),
        visitorId_(std::move(visitorId)),
        timestamp_(timestamp) {}

  const std::string& screenshotId() const { return screenshotId_; }
  const std::string& visitorId() const { return visitorId_; }
  platform::Date timestamp() const { return timestamp_; }

  // Measured from `timestamp`.
  bool shouldDiscardDueRetentionTime(double retentionTime) const override {
    return isPastRetentionTime(timestamp_, retentionTime);
  }

 private:
  const std::string screenshotId_;
  const std::string visitorId_;
  const platform::Date timestamp_;
};

// One serialised replay beacon to upload, with the time span it covers and the beacon protocol's
// version.
class BeaconDataJob : public Job {
 public:
  BeaconDataJob(platform::Bytes data, std::string visitId, platform::Date startTime,
                platform::Date endTime, std::uint16_t protocolVersion)
      : Job(std::move(visitId)),
        data_(std::move(data)),
        startTime_(startTime),
        endTime_(endTime),
        protocolVersion_(protocolVersion) {}

  const platform::Bytes& data() const { return data_; }
  platform::Date startTime() const { return startTime_; }
  platform::Date endTime() const { return endTime_; }
  std::uint16_t protocolVersion() const { return protocolVersion_; }

  // Measured from `startTime`.
  bool shouldDiscardDueRetentionTime(double retentionTime) const override {
    return isPastRetentionTime(startTime_, retentionTime);
  }

 private:
  const platform::Bytes data_;
  const platform::Date startTime_;
  const platform::Date endTime_;
  const std::uint16_t protocolVersion_;
};

// The jobs made for one session on their way to being saved, and the error that stopped making
// its beacon-data jobs, if any.
struct JobsInfo {
  std::vector<std::shared_ptr<ScreenshotJob>> screenshotJobs;
  std::vector<std::shared_ptr<BeaconDataJob>> beaconDataJobs;
  std::optional<ReplayError> error;
};

}  // namespace qvx::replay

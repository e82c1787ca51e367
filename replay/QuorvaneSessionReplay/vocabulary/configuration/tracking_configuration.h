#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "replay/QuorvaneSessionReplay/vocabulary/configuration/time.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/transmission_mode.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_limits.h"

namespace qvx::replay {

// The limits the replay framework works within, changed by the server's configuration (and the
// transmission mode by the app). Written on the main thread, read by storage, capture and sync
// code on other threads at the moment of use: every field is read and written whole, without a
// lock around the object. The one object lives for the process; only its fields change.
class TrackingConfiguration {
 public:
  TrackingConfiguration() = default;
  TrackingConfiguration(const TrackingConfiguration&) = delete;
  TrackingConfiguration& operator=(const TrackingConfiguration&) = delete;

  // How long recorded sessions are kept; default ReplayLimits::kLongRetentionMinutes.
  Time longRetentionTime() const { return longRetentionTime_.load(); }
  void setLongRetentionTime(Time time) { longRetentionTime_.store(time); }
  // The shorter retention of the sync flow; default ReplayLimits::kShortRetentionMinutes.
  Time shortRetentionTime() const { return shortRetentionTime_.load(); }
  void setShortRetentionTime(Time time) { shortRetentionTime_.store(time); }
  // Kilobytes of screenshot files allowed on the device; default
  // ReplayLimits::kLocalStorageLimitKb.
  double localStorageLimitInKb() const { return localStorageLimitInKb_.load(); }
  void setLocalStorageLimitInKb(double kb) { localStorageLimitInKb_.store(kb); }
  // Kilobytes the replay database's data may take on the device; default
  // ReplayLimits::kDatabaseLimitKb.
  double databaseLimitInKb() const { return databaseLimitInKb_.load(); }
  void setDatabaseLimitInKb(double kb) { databaseLimitInKb_.store(kb); }
  // Image compression quality of screenshots, 0 to 1; default
  // ReplayLimits::kCompressionQualityFraction.
  double compressionQuality() const { return compressionQuality_.load(); }
  void setCompressionQuality(double quality) { compressionQuality_.store(quality); }
  // Kilobytes and seconds handed to each event-trimming operation; defaults
  // ReplayLimits::kTrimMinPOISizeKb and kTrimMinPOITimeSeconds.
  double minPOISize() const { return minPOISize_.load(); }
  void setMinPOISize(double kb) { minPOISize_.store(kb); }
  double minPOITime() const { return minPOITime_.load(); }
  void setMinPOITime(double seconds) { minPOITime_.store(seconds); }
  // The networks uploads may use; default anyNetwork (0). Stored as given.
  TransmissionMode transmissionMode() const { return transmissionMode_.load(); }
  void setTransmissionMode(TransmissionMode mode) { transmissionMode_.store(mode); }
  // Largest upload body in bytes; default ReplayLimits::kMaxBeaconSizeKb × 1024.
  std::int64_t maxBeaconSizeBytes() const { return maxBeaconSizeBytes_.load(); }
  void setMaxBeaconSizeBytes(std::int64_t bytes) { maxBeaconSizeBytes_.store(bytes); }
  // Data protocol version written into beacons; default 1.
  std::int64_t clusterSupportedDataProtocolVersion() const {
    return clusterSupportedDataProtocolVersion_.load();
  }
  void setClusterSupportedDataProtocolVersion(std::int64_t version) {
    clusterSupportedDataProtocolVersion_.store(version);
  }
  // The server's self-monitoring switch value; default 0.
  std::int32_t selfMonitoring() const { return selfMonitoring_.load(); }
  void setSelfMonitoring(std::int32_t value) { selfMonitoring_.store(value); }
  // Whether masked areas are painted in the dominant colour; default false.
  bool colorMaskingEnabled() const { return colorMaskingEnabled_.load(); }
  void setColorMaskingEnabled(bool enabled) { colorMaskingEnabled_.store(enabled); }

  static constexpr std::int64_t kDefaultClusterSupportedDataProtocolVersion = 1;

 private:
  // A Time (unit and number) read and written as one value.
  class TimeField {
   public:
    explicit TimeField(Time time) : time_(time) {}
    Time load() const {
      std::lock_guard guard(lock_);
      return time_;
    }
    void store(Time time) {
      std::lock_guard guard(lock_);
      time_ = time;
    }

   private:
    mutable std::mutex lock_;
    Time time_;
  };

  TimeField longRetentionTime_{Time::Minutes(ReplayLimits::kLongRetentionMinutes)};
  TimeField shortRetentionTime_{Time::Minutes(ReplayLimits::kShortRetentionMinutes)};
  std::atomic<double> localStorageLimitInKb_{ReplayLimits::kLocalStorageLimitKb};
  std::atomic<double> databaseLimitInKb_{ReplayLimits::kDatabaseLimitKb};
  std::atomic<double> compressionQuality_{ReplayLimits::kCompressionQualityFraction};
  std::atomic<double> minPOISize_{ReplayLimits::kTrimMinPOISizeKb};
  std::atomic<double> minPOITime_{ReplayLimits::kTrimMinPOITimeSeconds};
  std::atomic<TransmissionMode> transmissionMode_{TransmissionMode::anyNetwork};
  std::atomic<std::int64_t> maxBeaconSizeBytes_{ReplayLimits::kMaxBeaconSizeKb * 1024};
  std::atomic<std::int64_t> clusterSupportedDataProtocolVersion_{
      kDefaultClusterSupportedDataProtocolVersion};
  std::atomic<std::int32_t> selfMonitoring_{0};
  std::atomic<bool> colorMaskingEnabled_{false};
};

}  // namespace qvx::replay

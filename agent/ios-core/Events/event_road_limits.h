#pragma once

#include <cstddef>
#include <cstdint>

namespace qvx {

// The limits of the event road, from the events held while the pipeline starts, through the
// store, to the request body that carries them. Each is named once, with its unit; beside it,
// where it comes from: a fixed value of the design, or the configuration key that overrides it.
struct EventRoadLimits {
  // Events held while the pipeline starts: one minute's worth at the default throttling limit.
  // Fixed.
  std::size_t startingBufferEvents = 1000;

  // A request body, while the road's switch is on. Overridden by the version 4 configuration's
  // "maxBeaconSizeKib" (the app's part, else the environment's).
  std::int64_t beaconSizeKib = 1024;
  // A request body, while the road's switch is off. Overridden by the version 3 configuration's
  // "maxBeaconSizeKb".
  std::int64_t classicBeaconSizeKb = 150;
  // One event in a body, while the road's switch is on (no limit while it is off). Overridden by
  // the version 4 configuration's "maxEventSizeKib" (the app's part, else the environment's).
  std::int64_t eventSizeKib = 256;
  // The most a body being filled from the store reserves at once (a backlog fills it to its
  // limit). Fixed.
  std::int64_t bodyReservedBytes = 16 << 20;

  // Rows one group commit of the store takes at most: a backlog of queued rows is written in
  // transactions of this size, so the connection is free between them for the send pass's reads
  // and deletes. Fixed.
  std::size_t rowsPerCommit = 2048;
  // Rows read per step of a send pass. Fixed.
  int rowsPerSendStep = 512;
  // Ids per DELETE statement, well below SQLite's limit of bound parameters. Fixed.
  std::size_t idsPerDeleteStatement = 500;
  // The store's file and its write-ahead log, above which the size monitor deletes the oldest
  // events. Fixed.
  std::int64_t storeFileBytes = 209715200;

  // One whole request, from its start to its end, beside the request's idle time-out. Fixed.
  double requestDeadlineSeconds = 60.0;
  // The send timer's interval, until an answer or a retry sets another; also the interval a
  // successful send after retries returns to. Fixed.
  double sendIntervalSeconds = 120.0;
  // Retries of a failed send, the first after firstRetryDelaySeconds, the others after
  // laterRetryDelaySeconds, before the road is switched off. Fixed.
  int sendRetriesCount = 2;
  double firstRetryDelaySeconds = 30.0;
  double laterRetryDelaySeconds = 60.0;
  // How long the road is switched off once the retries are used up or an answer says so. Fixed.
  double deactivationSeconds = 7200.0;
  // The wait of a 429 answer without a readable "Retry-After", and the longest one read. Fixed.
  double defaultRetryAfterSeconds = 600.0;
  std::int64_t longestRetryAfterSeconds = 2147483647;
};

inline constexpr EventRoadLimits kEventRoadLimits{};

}  // namespace qvx

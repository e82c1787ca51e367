#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qvx {

// The limits of the classic road, each named once with its unit: the text beacon, its transport
// and retries, the measurement store and its queue, the configuration requests, the send interval,
// actions and their measurements, self-monitoring, the extra beacon headers, sessions and the
// replay channel's queue. Each comment says where the value comes from. The limits the server's
// configuration sets (its "zazozaVozivConfig" part: beacon size, send interval, session limits,
// cached crashes) are read from QVXGlobals and the session parameters, not from here.
struct ClassicRoadLimits {
  // ---- the text beacon ----
  // A measurement older than this (from its start) is not sent; design constant.
  static constexpr double maxMeasurementAgeSeconds = 540.0;
  // The most the beacon text reserves up front, whatever the configured beacon size; design
  // constant.
  static constexpr int64_t maxReservedBeaconBytes = 4 * 1024 * 1024;

  // ---- the transport ----
  // The wait for one beacon exchange to answer; design constant.
  static constexpr double beaconExchangeWaitSeconds = 30.0;
  // The request time-out of a send while flushing or purging; design constant.
  static constexpr double shortRequestTimeoutSeconds = 3.0;
  // The retry delay after a failed send doubles from 60 s up to this; design constant.
  static constexpr int64_t firstRetryDelaySeconds = 60;
  static constexpr int64_t maxRetryDelaySeconds = 3420;
  // From this many failed sends in a row on, the retry delay is the maximum; design constant.
  static constexpr int64_t retryFailuresForMaxDelayCount = 6;
  // The communication thread's pauses after one, two and three failures in a row; from the
  // fourth on it stops trying; design constants.
  static constexpr std::array<double, 3> failurePausesSeconds = {10.0, 30.0, 60.0};
  static constexpr int maxConsecutiveFailuresCount = 4;
  // The ticks of the communication thread's loop between two broadcasts; design constant.
  static constexpr int broadcastTicksCount = 30;

  // ---- the measurement store ----
  // Jobs queued while the database thread is not running; more are refused; design constant.
  static constexpr std::size_t maxJobsQueuedWhileStoppedCount = 4096;
  // The database thread's wait for new jobs; design constant.
  static constexpr double storeIdleWaitSeconds = 1.0;
  // The waits for an empty queue and for the thread's end; design constants.
  static constexpr double storeQueueWaitSeconds = 5.0;
  static constexpr double storeThreadWaitSeconds = 120.0;
  // The purge of old sessions dates their measurements after this age; kept crash measurements
  // and self-monitoring measurements after a year; design constants.
  static constexpr double purgeShortAgeSeconds = 600.0;
  static constexpr double purgeKeptAgeSeconds = 31'536'000.0;
  // The repair of orphaned measurements looks at sessions started longer ago than this; design
  // constant.
  static constexpr double orphanAgeSeconds = 86'400.0;
  // The purge hold of the queue's preprocessor, and its retry delay; design constants.
  static constexpr double purgeHoldSeconds = 20.0;
  static constexpr double purgeRetryDelaySeconds = 1.0;
  // The store's file-size cap while offline recovery is on, the interval of its check, the age of
  // measurements it deletes, and how many of the oldest go at a time; design constants.
  static constexpr int64_t maxDatabaseBytes = 209'715'200;  // 200 MiB
  static constexpr double databaseSizeCheckSeconds = 300.0;
  static constexpr double databaseSizeMeasurementAgeSeconds = 600.0;
  static constexpr int32_t databaseSizeDeletionStepCount = 20;

  // ---- the configuration requests ----
  // The wait for the event pipeline's configuration, and its poll; design constants.
  static constexpr double pipelineConfigurationWaitSeconds = 2.0;
  static constexpr double pipelineConfigurationPollSeconds = 0.1;
  // The wait for open actions to end before a server switch; design constant.
  static constexpr double serverSwitchWaitSeconds = 5.0;
  // The delay of the shutdown after an answer that is not the agent's own; design constant.
  static constexpr double foreignAnswerShutdownDelaySeconds = 3.0;
  // A configuration time stamp this far from the agent's clock is refreshed; design constant.
  static constexpr double configurationDriftSeconds = 600.0;

  // ---- the send interval (server key "sendIntervalSec" sets it within these bounds) ----
  static constexpr double minSendIntervalSeconds = 10.0;
  static constexpr double maxSendIntervalSeconds = 540.0;
  // A root action left open this long times out; the send comes this margin before; a clock that
  // moved further than the threshold re-arms the timer; design constants.
  static constexpr double openActionTimeoutSeconds = 540.0;
  static constexpr double sendMarginSeconds = 60.0;
  static constexpr double clockJumpSeconds = 30.0;

  // ---- actions and their measurements ----
  // Measurements in one action tree, its nesting depth and a user action's longest duration;
  // design constants.
  static constexpr int32_t maxActionTreeCount = 200;
  static constexpr uint32_t maxActionDepthCount = 9;
  static constexpr double maxUserActionSeconds = 540.0;
  // The longest text kept of an argument when no other limit is named, in UTF-16 code units;
  // the lengths of a crash's reason and stack trace, and of an event's payload; design constants.
  static constexpr int64_t maxStringLength = 250;
  static constexpr int64_t maxCrashReasonLength = 1000;
  static constexpr int64_t maxStackTraceLength = 131072;
  static constexpr int64_t maxEventPayloadLength = 16384;

  // ---- self-monitoring ----
  // A session stores at most this many events plus one; payloads are cut to the length; the
  // manager's time-out; design constants.
  static constexpr int32_t maxSelfMonitoringEventsCount = 20;
  static constexpr int64_t maxSelfMonitoringPayloadLength = 1000;
  static constexpr double selfMonitoringTimeoutSeconds = 60.0;

  // ---- the app's extra beacon headers (lengths in UTF-16 units) ----
  static constexpr int64_t maxHeaderEntryLength = 4096;
  static constexpr int64_t maxHeadersLength = 8192;
  static constexpr int64_t maxHeaderCount = 10;
  // The headers are applied at most once in this interval; design constant.
  static constexpr double beaconHeadersThrottleSeconds = 60.0;

  // ---- sessions and the replay channel ----
  // Sessions the cache keeps after they were replaced; design constant.
  static constexpr std::size_t maxYieldedSessionsCount = 7;
  // A web request of an earlier session is reported within this age; design constant.
  static constexpr double webRequestSessionSeconds = 1800.0;
  // A session split waits this long at most (the debug session-switch time-out overrides it),
  // polling at the interval; at most this many splits wait; the purge after a crash waits the
  // delay; design constants.
  static constexpr double sessionSplitTimeoutSeconds = 3.0;
  static constexpr double sessionSplitPollSeconds = 0.05;
  static constexpr long maxQueuedSessionSplitsCount = 4;
  static constexpr double purgeDelayAfterCrashSeconds = 3.0;
  // Notifications waiting for the replay to start; the oldest goes beyond; design constant.
  static constexpr std::size_t maxQueuedReplayNotificationsCount = 100;
};

}  // namespace qvx

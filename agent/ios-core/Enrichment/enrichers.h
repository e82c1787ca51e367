/*
 * Declares the steps that add context to an event, each an Enricher that names its kind through
 * type() and edits the caller's attribute dictionary in place through enrich(). The data comes
 * from providers handed in at construction and held by shared pointer, so several enrichers can
 * read the same provider. Whether a value already in the dictionary survives depends on the class:
 * the keep ones respect it, the set ones replace it. RUMInternalEnricher alone stores data of its
 * own between calls, the texts of one session, and pairs that store with a mutex.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/ios-core/Contracts/session_config_store_protocol.h"
#include "agent/ios-core/Context/view_context_internal_protocol.h"
#include "agent/ios-core/DataPrivacy/data_privacy_manager_internal_protocol.h"
#include "agent/ios-core/DeviceState/dynamic_data_provider_protocol.h"
#include "agent/ios-core/Contracts/basic_data_provider_protocol.h"
#include "agent/ios-core/Events/enricher.h"
#include "agent/ios-core/Enrichment/geolocation_provider.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"

namespace qvx {

// Forward declarations are enough here because a shared_ptr to an incomplete type can be held,
// moved and destroyed. Code that calls into either class needs its full definition.
class NetworkProtocolManager;
class PropertyManagerSimpleAccessProtocol;

// The agent time in milliseconds since 1970, truncated toward zero.
std::int64_t agentTimeMillis(const TimelineProtocol& timeline);

// "Keep" keys are written only when absent; "set" keys always.

// app.version, app.short_version, app.bundle (keep).
class AppEnricher final : public Enricher {
 public:
  // The pointer is taken by value and moved into the member, so a caller that passes a temporary
  // pays for no extra reference count change. The other constructors below follow the same
  // pattern.
  explicit AppEnricher(std::shared_ptr<BasicDataProviderProtocol> dataProvider)
      : dataProvider_(std::move(dataProvider)) {}
  EnricherType type() const override { return EnricherType::app; }
  void enrich(platform::ValueDict& attributes) override;

 private:
  std::shared_ptr<BasicDataProviderProtocol> dataProvider_;
};

// Screen size (both sides positive), manufacturer, model, rooted flag, orientation, battery
// (keep).
class DeviceEnricher final : public Enricher {
 public:
  DeviceEnricher(std::shared_ptr<BasicDataProviderProtocol> basicDataProvider,
                 std::shared_ptr<DynamicDataProviderProtocol> dynamicDataProvider)
      : basicDataProvider_(std::move(basicDataProvider)),
        dynamicDataProvider_(std::move(dynamicDataProvider)) {}
  EnricherType type() const override { return EnricherType::device; }
  void enrich(platform::ValueDict& attributes) override;

 private:
  std::shared_ptr<BasicDataProviderProtocol> basicDataProvider_;
  std::shared_ptr<DynamicDataProviderProtocol> dynamicDataProvider_;
};

// The last location, only at the user-behaviour collection level (set).
class GeolocationEnricher final : public Enricher {
 public:
  GeolocationEnricher(std::shared_ptr<GeolocationProvider> geolocationProvider,
                      std::shared_ptr<DataPrivacyManagerInternalProtocol> dataPrivacyManager)
      : geolocationProvider_(std::move(geolocationProvider)),
        dataPrivacyManager_(std::move(dataPrivacyManager)) {}
  EnricherType type() const override { return EnricherType::geolocation; }
  void enrich(platform::ValueDict& attributes) override;

 private:
  std::shared_ptr<GeolocationProvider> geolocationProvider_;
  // The manager is held, rather than a collection level copied at construction, so the level can
  // be looked up at the time of each event.
  std::shared_ptr<DataPrivacyManagerInternalProtocol> dataPrivacyManager_;
};

// network.connection.type (set).
class NetworkEnricher final : public Enricher {
 public:
  explicit NetworkEnricher(std::shared_ptr<NetworkProtocolManager> networkManager)
      : networkManager_(std::move(networkManager)) {}
  EnricherType type() const override { return EnricherType::network; }
  void enrich(platform::ValueDict& attributes) override;

 private:
  std::shared_ptr<NetworkProtocolManager> networkManager_;
};

// os.name, os.version (keep).
class OSEnricher final : public Enricher {
 public:
  explicit OSEnricher(std::shared_ptr<BasicDataProviderProtocol> dataProvider)
      : dataProvider_(std::move(dataProvider)) {}
  EnricherType type() const override { return EnricherType::os; }
  void enrich(platform::ValueDict& attributes) override;

 private:
  std::shared_ptr<BasicDataProviderProtocol> dataProvider_;
};

// The "qv.rum.*" keys that mark a finished event (set).
class RUMInternalEnricher final : public Enricher {
 public:
  RUMInternalEnricher(std::shared_ptr<PropertyManagerSimpleAccessProtocol> propertyManager,
                      std::shared_ptr<BasicDataProviderProtocol> dataProvider,
                      std::shared_ptr<SessionConfigStoreProtocol> sessionConfigStore)
      : propertyManager_(std::move(propertyManager)),
        dataProvider_(std::move(dataProvider)),
        sessionConfigStore_(std::move(sessionConfigStore)) {}
  EnricherType type() const override { return EnricherType::rum; }
  void enrich(platform::ValueDict& attributes) override;

 private:
  std::shared_ptr<PropertyManagerSimpleAccessProtocol> propertyManager_;
  std::shared_ptr<BasicDataProviderProtocol> dataProvider_;
  std::shared_ptr<SessionConfigStoreProtocol> sessionConfigStore_;
  // The texts of the last session identity seen; most events share it.
  struct SessionTexts {
    // These three numbers are the identity that the two texts below belong to. The texts may be
    // reused only while all three match; a new sequence number under the same session id is a
    // different identity.
    std::uint64_t visitorId = 0;
    std::uint64_t sessionId = 0;
    std::int64_t sessionSequence = 0;
    std::string instanceId;
    std::string sid;
  };
  // Goes with sessionTexts_, which enrich() may replace while another thread reads it. A mutex can
  // be neither copied nor moved, so this enricher can't be either and has to be shared by pointer.
  std::mutex sessionTextsLock_;
  // Empty until a first identity has been stored, which keeps "nothing stored yet" apart from an
  // identity whose numbers are all zero, the defaults above. There is one slot, so events
  // alternating between two identities gain nothing from it.
  std::optional<SessionTexts> sessionTexts_;
};

// "start_time" from a positive integer "duration", as a real (only when absent).
class StartTimeEnricher final : public Enricher {
 public:
  explicit StartTimeEnricher(std::shared_ptr<TimelineProtocol> timeline)
      : timeline_(std::move(timeline)) {}
  EnricherType type() const override { return EnricherType::startTime; }
  void enrich(platform::ValueDict& attributes) override;

 private:
  std::shared_ptr<TimelineProtocol> timeline_;
};

// Names the view an event came from when it is not the view current at its start (set).
class SourceViewEnricher final : public Enricher {
 public:
  SourceViewEnricher(std::shared_ptr<ViewContextInternalProtocol> viewContext,
                     std::shared_ptr<TimelineProtocol> timeline)
      : viewContext_(std::move(viewContext)), timeline_(std::move(timeline)) {}
  EnricherType type() const override { return EnricherType::sourceView; }
  void enrich(platform::ValueDict& attributes) override;

 private:
  // Both sources are needed: the view context knows the views, and the timeline gives the clock
  // against which an event's start is placed.
  std::shared_ptr<ViewContextInternalProtocol> viewContext_;
  std::shared_ptr<TimelineProtocol> timeline_;
};

}  // namespace qvx

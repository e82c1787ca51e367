/*
 * Declares the parts a user-session manager is assembled from: a store for the identity, a
 * generator of identities, and the manager, which receives both with its other collaborators in
 * one Dependencies struct. Calls reach the manager through UserSessionManaging and three listener
 * interfaces. The implementations here keep the interfaces satisfied without doing session work,
 * so callers need no special case for sessions being off.
 */
#pragma once

#include <memory>
#include <optional>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Contracts/configuration_changes_listener.h"
#include "agent/ios-core/Contracts/visibility_change_listener_protocol.h"
#include "agent/ios-core/DataPrivacy/data_collection_level.h"
#include "agent/ios-core/Contracts/data_privacy_change_listener.h"
#include "agent/ios-core/DataPrivacy/data_privacy_manager_internal_protocol.h"
#include "agent/ios-core/Dispatching/deadline_scheduler.h"
#include "agent/ios-core/Dispatching/dispatching_protocol.h"
#include "agent/ios-core/Contracts/listener_proxies.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "agent/ios-core/UserSessions/user_session_managing.h"

namespace qvx {

// A declaration is enough, as the type is only held through a shared_ptr.
class Gen3ConfigProvider;

// Where a user-session identity would be kept ("QVXCoreUserSessionIdentity.json"); nothing reads
// or writes it in this build.
class UserSessionIdentityStoring {
 public:
  virtual ~UserSessionIdentityStoring() = default;
  // Empty means there is no identity to hand back; callers must expect that, as
  // UserSessionIdentityStore always answers so.
  virtual std::optional<UserSessionIdentity> load() = 0;
  virtual void save(const UserSessionIdentity& identity) = 0;
};

// Makes identities in two ways: one from nothing, and one that follows an existing identity under
// a given data collection level.
class UserSessionIdentityGenerating {
 public:
  virtual ~UserSessionIdentityGenerating() = default;
  virtual UserSessionIdentity freshIdentity() = 0;
  virtual UserSessionIdentity nextIdentity(const UserSessionIdentity& after,
                                           DataCollectionLevel level) = 0;
};

// Declared only: the store below keeps and hands out a pointer to it and calls nothing on it.
template <class T>
class JSONDataStoreProtocol;

// Holds the identity file's store; loads and saves nothing while user sessions are off.
class UserSessionIdentityStore final : public UserSessionIdentityStoring {
 public:
  static constexpr const char* kFileName = "QVXCoreUserSessionIdentity.json";
  explicit UserSessionIdentityStore(
      std::shared_ptr<JSONDataStoreProtocol<UserSessionIdentity>> dataStore)
      : dataStore_(std::move(dataStore)) {}
  // Does not ask the data store, so an identity it may hold stays unseen.
  std::optional<UserSessionIdentity> load() override { return std::nullopt; }
  // The identity is dropped; a load() after a save() still gives nothing.
  void save(const UserSessionIdentity&) override {}
  // Returned by reference: copy the pointer to keep it longer than this object lives.
  const std::shared_ptr<JSONDataStoreProtocol<UserSessionIdentity>>& dataStore() const {
    return dataStore_;
  }

 private:
  std::shared_ptr<JSONDataStoreProtocol<UserSessionIdentity>> dataStore_;
};

// Generates nothing of its own while user sessions are off.
class UserSessionIdentityGenerator final : public UserSessionIdentityGenerating {
 public:
  // Value-initialised: both ids are empty and the sequence is 0.
  UserSessionIdentity freshIdentity() override { return {}; }
  // Hands the identity back unchanged whatever the level: after sequence 4 comes 4 again.
  UserSessionIdentity nextIdentity(const UserSessionIdentity& after, DataCollectionLevel) override {
    return after;
  }
};

// User sessions are switched off: every operation writes its one info line (category
// UserSession) and does nothing else; going to the background writes none. No session is started,
// stored, reported or ended, and observers hear nothing.
class UserSessionManager final : public UserSessionManaging,
                                 public ConfigurationChangesListener,
                                 public VisibilityChangeListenerProtocol,
                                 public DataPrivacyChangeListener {
 public:
  // Shared ownership: the manager keeps each of these alive for as long as it exists. Its methods
  // call only the logger, and they check that for null first.
  struct Dependencies {
    std::shared_ptr<DispatchingProtocol> dispatching;
    std::shared_ptr<Gen3ConfigProvider> configManager;
    std::shared_ptr<UserSessionIdentityStoring> store;
    std::shared_ptr<DataPrivacyManagerInternalProtocol> dataPrivacyManager;
    std::shared_ptr<UserSessionIdentityGenerating> identityGenerator;
    std::shared_ptr<TimelineProtocol> timeline;
    std::shared_ptr<DeadlineScheduling> inactivityScheduler;
    std::shared_ptr<DeadlineScheduling> maxDurationScheduler;
    std::shared_ptr<LoggerProtocol> logger;
    std::shared_ptr<UserSessionObserver> sessionObserver;
  };
  // Takes the struct by value and moves it in, so a caller that passes a temporary copies no
  // pointers. Nothing is checked or called during construction.
  explicit UserSessionManager(Dependencies dependencies) : d_(std::move(dependencies)) {}

  std::optional<UserSession> sessionForReporting() override;
  void startInitialSession() override;
  void handleSessionDefiningEvent(std::int64_t startTimeInMilliseconds) override;
  void endSessionExplicitly() override;
  void configurationDidChange(const BeaconResponseV4& configuration) override;
  void onToForeground() override;
  void onToBackground() override {}
  void dataPrivacyDidChange(int dataCollectionLevel, bool crashReportingEnabled) override;

  // The reference is valid only while the manager lives.
  const Dependencies& dependencies() const { return d_; }

 private:
  void log(const char* message, int64_t line);
  Dependencies d_;
  std::optional<UserSession> session_;
};

}  // namespace qvx

/*
 * Keeps the three operation factories used for old and crashed sessions, set once at construction
 * and shared with whoever else holds them.
 */
#pragma once

#include <memory>
#include <utility>

namespace qvx::replay {

// Named only, which suffices for shared_ptr members and keeps their headers out of this one.
class LocalStorageOperationFactory;
class SessionOperationFactory;
class SyncJobsOperationFactory;

// Makes the operations that process old and crashed sessions.
// A placeholder: a later change fills in its operations.
class POIOperationFactory {
 public:
  // Each pointer is moved into its member; a null one is stored as it is.
  POIOperationFactory(std::shared_ptr<SessionOperationFactory> sessionOperationFactory,
                      std::shared_ptr<LocalStorageOperationFactory> localStorageOperationFactory,
                      std::shared_ptr<SyncJobsOperationFactory> syncJobsFactory)
      : sessionOperationFactory_(std::move(sessionOperationFactory)),
        localStorageOperationFactory_(std::move(localStorageOperationFactory)),
        syncJobsFactory_(std::move(syncJobsFactory)) {}
  // Lets a derived factory be deleted through this type.
  virtual ~POIOperationFactory() = default;

  POIOperationFactory(const POIOperationFactory&) = delete;
  POIOperationFactory& operator=(const POIOperationFactory&) = delete;

  // Lends the stored pointer without a reference count change; copy it if it must outlive this
  // factory.
  const std::shared_ptr<SessionOperationFactory>& sessionOperationFactory() const {
    return sessionOperationFactory_;
  }
  const std::shared_ptr<LocalStorageOperationFactory>& localStorageOperationFactory() const {
    return localStorageOperationFactory_;
  }
  const std::shared_ptr<SyncJobsOperationFactory>& syncJobsFactory() const {
    return syncJobsFactory_;
  }

 private:
  // Members are released in reverse order, so the sync jobs factory is let go first.
  std::shared_ptr<SessionOperationFactory> sessionOperationFactory_;
  std::shared_ptr<LocalStorageOperationFactory> localStorageOperationFactory_;
  std::shared_ptr<SyncJobsOperationFactory> syncJobsFactory_;
};

}  // namespace qvx::replay

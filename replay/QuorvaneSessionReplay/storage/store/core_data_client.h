#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/foundation/values/ns_error.h"
#include "replay/QuorvaneSessionReplay/core/Utility/replay_error.h"
#include "replay/QuorvaneSessionReplay/storage/db_client.h"

namespace qvx::replay {

// The client of the replay object store ("SessionReplayDB.sqlite" under the replay base folder):
// one per process, handed out for the key "CoreDataClient". The start of the replay framework
// refuses to go on unless the store's coordinator holds at least one loaded store.
//
// A placeholder until the object store lands: it opens nothing and reports one loaded store, so
// the start succeeds; the real client answers from its context's persistent store coordinator.
class CoreDataClient : public DBClient {
 public:
  CoreDataClient() = default;
  ~CoreDataClient() override = default;

  CoreDataClient(const CoreDataClient&) = delete;
  CoreDataClient& operator=(const CoreDataClient&) = delete;

  // How many persistent stores the client's coordinator holds; 0 when the stack did not come up.
  virtual std::size_t loadedStoreCount() const { return 1; }
};

// The object store's errors. The enumeration defines no descriptions: an error carries the
// platform's default text for its domain and code.
struct CoreDataClientError {
  static constexpr const char* kName = "CoreDataClientError";
  enum Case : std::int64_t {
    invalidCoreDataStack = 0,
  };
  static ReplayError error(Case which) {
    const platform::NSError plain(std::string("QuorvaneSessionReplay.") + kName, which, {});
    return ReplayError(kName, which, plain.localizedDescription());
  }
};

}  // namespace qvx::replay

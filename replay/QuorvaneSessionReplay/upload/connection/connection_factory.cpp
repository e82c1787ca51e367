/*
 * Builds and keeps the upload URL, then turns it into one POST request per beacon. Configuration
 * parses the given URL and swaps its query for the fixed items; a later server-id change rebuilds
 * the query from the stored URL, application id and agent version. A request copies the stored URL
 * under the lock and extends only that copy, so configuration must come first.
 */
#include "replay/QuorvaneSessionReplay/upload/connection/connection_factory.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "platform/foundation/url/url_components.h"
#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/upload/connection/api_request.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_errors.h"

namespace qvx::replay {
namespace {

// `url` with its whole query replaced by the eight fixed items; none when it cannot be rebuilt.
std::optional<platform::URL> fixedQueryUploadURL(const platform::URL& url, std::int64_t serverId,
                                                 const std::string& appId,
                                                 const std::string& agentVersion) {
  auto components = platform::URLComponents::fromURL(url);
  if (!components) return std::nullopt;
  components->setQueryItems({
      {"type", "m"},
      {"pt", "2"},
      {"cts", "0"},
      {"resp", "json"},
      {"tt", "mraios"},
      {"srvid", std::to_string(serverId)},
      {"app", appId},
      {"va", agentVersion},
  });
  return components->url();
}

// The wall-clock time in milliseconds since 1970, truncated (0 for a clock before 1970).
std::uint64_t sendTimeMillis() {
  const double millis = platform::Date::now().timeIntervalSince1970() * 1000.0;
  // The negated test also catches NaN, and the next line caps values from 2^64 up, because casting
  // a double outside the integer's range is undefined. A clock at 1.5 seconds gives 1500.
  if (!(millis > 0)) return 0;
  if (millis >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(millis);
}

}  // namespace

void ConnectionFactory::configure(const std::string& beaconUrl, std::int64_t serverId,
                                  const std::string& appId, const std::string& agentVersion) {
  // Parsing and rebuilding happen before the lock is taken, so a throw here leaves an earlier
  // configuration in place.
  const auto parsed = platform::URL::string(beaconUrl);
  if (!parsed) throw ConnectionFactoryError::error(ConnectionFactoryError::cannotCreateBeaconURL);
  auto rebuilt = fixedQueryUploadURL(*parsed, serverId, appId, agentVersion);
  std::lock_guard guard(lock_);
  appId_ = appId;
  agentVersion_ = agentVersion;
  beaconUrl_ = std::move(rebuilt);
}

void ConnectionFactory::updateServerId(std::int64_t serverId) {
  std::lock_guard guard(lock_);
  if (!beaconUrl_ || !agentVersion_) {
    throw ConnectionFactoryError::error(ConnectionFactoryError::unexistingBeaconURL);
  }
  if (!appId_) throw ConnectionFactoryError::error(ConnectionFactoryError::unexistingApplicationId);
  // Replacing the whole query keeps repeated updates from piling up: srvid=1 followed by an update
  // to 5 leaves a single srvid=5. A failed rebuild stores no URL, and later requests then throw
  // unexistingBeaconURL.
  beaconUrl_ = fixedQueryUploadURL(*beaconUrl_, serverId, *appId_, *agentVersion_);
}

std::shared_ptr<DataRequest> ConnectionFactory::beaconRequest(
    std::vector<std::uint8_t> body, const std::string& visitId,
    std::function<void(const APIResponse&)> onSuccess,
    std::function<void(const ReplayError&)> onError) {
  const std::optional<platform::URL> base = beaconUrl();
  if (!base) throw ConnectionFactoryError::error(ConnectionFactoryError::unexistingBeaconURL);

  // Works on the copy without the lock, so a server id changed meanwhile shows up only in later
  // requests.
  auto components = platform::URLComponents::fromURL(*base);
  std::optional<platform::URL> url;
  if (components) {
    // Appended only to a URL that has a query, which the upload URL always has.
    if (components->percentEncodedQuery) {
      *components->percentEncodedQuery +=
          "&" + platform::URLComponents::percentEncodedQueryText(
                    {{"tx", std::to_string(sendTimeMillis())}, {"si", visitId}});
    }
    url = components->url();
  }
  // A URL that cannot be put together again is reported with the same error as a missing one.
  if (!url) throw ConnectionFactoryError::error(ConnectionFactoryError::unexistingBeaconURL);
  return std::make_shared<DataRequest>(ConnectionType::POST, std::move(*url), std::move(body),
                                       std::move(onSuccess), std::move(onError));
}

std::optional<platform::URL> ConnectionFactory::beaconUrl() const {
  std::lock_guard guard(lock_);
  return beaconUrl_;
}

}  // namespace qvx::replay

#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/url/url_request.h"
#include "platform/foundation/values/ns_error.h"

namespace qvx {

// The outcome of one classic request. Fields are written by the request's completion on the URL
// session's queue and read by the waiting thread after it signalled; a lock keeps a late
// completion from tearing them.
class QVXCommunicationResult {
 public:
  static std::shared_ptr<QVXCommunicationResult> allGood();
  static std::shared_ptr<QVXCommunicationResult> allBad();
  // success = no error; with inferSuccess, no error and an HTTP response: success for 200-299,
  // commError for 400 and above. statusCode stays unset.
  static std::shared_ptr<QVXCommunicationResult> initResultWithResponse(
      platform::NSHTTPURLResponseRef response, std::optional<platform::NSError> error,
      bool inferSuccess);

  bool success() const;
  void setSuccess(bool value);
  bool commError() const;
  void setCommError(bool value);
  // HTTP status of a bad answer, or the URL error code (negative); 0 when unset.
  int32_t statusCode() const;
  void setStatusCode(int32_t value);
  std::optional<platform::NSError> error() const;
  void setError(std::optional<platform::NSError> value);
  platform::NSHTTPURLResponseRef response() const;
  void setResponse(platform::NSHTTPURLResponseRef value);

  static std::vector<std::string> keyPaths();
  std::string descriptionForKeyPaths() const;
  std::string description() const { return descriptionForKeyPaths(); }

 private:
  mutable std::mutex lock_;
  bool success_ = false;
  bool commError_ = false;
  int32_t statusCode_ = 0;
  std::optional<platform::NSError> error_;
  platform::NSHTTPURLResponseRef response_;
};

// The default limits of the classic transport (one per process).
struct QVXDefaultValues {
  static QVXDefaultValues& sharedInstance();
  QVXDefaultValues() { reset(); }
  void reset() {
    beaconMaxRetries = 3;
    commMaxRetries = 3;
    commTimeout = -1;
    commMaxReconnects = 7;
  }
  int32_t beaconMaxRetries;
  int32_t commMaxRetries;
  int32_t commTimeout;  // seconds; -1: the built-in default
  uint32_t commMaxReconnects;
};

}  // namespace qvx

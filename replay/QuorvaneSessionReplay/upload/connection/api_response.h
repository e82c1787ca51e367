#pragma once

#include <any>
#include <utility>

namespace qvx::replay {

// The server's answer to an upload. The connection stores the answer's bytes (platform::Bytes)
// in `response`.
class APIResponse {
 public:
  explicit APIResponse(std::any response) : response_(std::move(response)) {}

  const std::any& response() const { return response_; }

  // Checks the answer; throws a ReplayError of APIResponseError:
  // - beaconBodyResponseError when `response` holds no bytes;
  // - beaconResponseNonJsonable when the bytes are not JSON whose top level is an object;
  // - beaconResponseJsonContainsError when that object's "dynamicConfig" is an object whose
  //   "status" is the string "ERROR".
  // Nothing else is read; the configuration in "dynamicConfig" is not applied.
  void validate() const;

 private:
  std::any response_;
};

}  // namespace qvx::replay

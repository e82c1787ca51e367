// The upload server's answer to a replay beacon as the connection hands it on: the first byte is
// the retry count before the answer, the next two the status code (big-endian), the rest the body.
// A 200 answer's body is checked as the send operation checks it; any other status becomes the
// connection's server error. The error then goes to the upload cycle's error handler. Only a
// ReplayError of the answer check may leave the check, a server error keeps its status code, the
// handler leaves the worker resumed and the retry count within its maximum.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "replay/QuorvaneSessionReplay/upload/connection/api_response.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_errors.h"
#include "replay/QuorvaneSessionReplay/upload/errors/beacon_error_handler.h"
#include "replay/QuorvaneSessionReplay/upload/errors/beacon_retry_manager.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"
#include "tests/support/replay_flow_fakes.h"

namespace {

using namespace qvx::replay;

constexpr std::int64_t kMaxRetries = 3;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// The error of one answer; none for an accepted one.
std::optional<ReplayError> answerError(std::int64_t status, platform::Bytes body) {
  if (status != 200) {
    ReplayError error = APIConnectionError::makeServerError(status);
    if (error.statusCode() != status) fail("server error without its status code");
    return error;
  }
  try {
    APIResponse(std::move(body)).validate();
  } catch (const ReplayError& error) {
    if (error.enumName() != APIResponseError::kName || error.retryable() != true) {
      fail("answer check failed with another error");
    }
    return error;
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The agent's level, as an app sets it (off here): held-back lines would pile up.
  static const bool levelSet = (initLogging(), true);
  (void)levelSet;
  if (size < 3) return 0;
  const std::int64_t retriesBefore = data[0] % (kMaxRetries + 1);
  const std::int64_t status = (std::int64_t{data[1]} << 8) | data[2];
  const auto error = answerError(status, platform::Bytes(data + 3, data + size));
  if (!error) return 0;

  auto workable = std::make_shared<qvx::testing::RecordingWorkable>();
  auto retries = std::make_shared<BeaconRetryManager>(retriesBefore, kMaxRetries);
  BeaconErrorHandler handler(std::make_shared<qvx::testing::RecordingEmergencyStop>(), workable,
                             nullptr, retries);
  handler.handle({*error});
  const std::vector<bool> suspensions = workable->suspensions();
  if (!suspensions.empty() && suspensions.back()) fail("worker left suspended");
  const std::int64_t retriesAfter = retries->currentNumberOfRetries();
  if (retriesAfter < 0 || retriesAfter > kMaxRetries) fail("retry count beyond its maximum");
  return 0;
}

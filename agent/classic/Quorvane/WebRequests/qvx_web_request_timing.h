#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qvx {

class ManualWebRequestInstrumentation;
class QVXMeasurement;

// The public timing of a web request the app sends itself: made from the request tag the agent
// gave the app (`Quorvane::getRequestTagValueForURL`) and the request's URL, started when the
// request goes out and stopped with the response code (and byte counts) when the answer is in.
// The stop stores one web request measurement and, when the timing forwards to the event pipeline
// and the pipeline took events at creation, reports the request to the core module's manual timer.
//
// Status codes: 2 started or stored, 1 not allowed (privacy), -3 started before. A stop without a
// start, or a second stop, answers 1 and does nothing.
class QVXWebRequestTiming {
 public:
  // The public factory: marks that the app uses manual timing; forwards to the event pipeline.
  static std::shared_ptr<QVXWebRequestTiming> getQVXWebRequestTiming(
      const std::string& requestTag, const std::optional<std::string>& requestUrl);
  // The agent's own timings: no mark, no forwarding.
  static std::shared_ptr<QVXWebRequestTiming> internalGetQVXWebRequestTiming(
      const std::string& requestTag, const std::optional<std::string>& requestUrl);
  // None when tagging is not allowed, without URL or scheme, or for a tag of fewer than nine
  // "_"-separated parts.
  static std::shared_ptr<QVXWebRequestTiming> getQVXWebRequestTiming(
      const std::string& requestTag, const std::optional<std::string>& requestUrl,
      bool shouldForwardToThirdGen);

  int32_t startWebRequestTiming();
  int32_t stopWebRequestTiming(const std::optional<std::string>& responseCode);
  int32_t stopWebRequestTiming(const std::optional<std::string>& responseCode, int64_t bytesSent,
                               int64_t bytesReceived);

  int32_t requestId() const { return requestId_; }
  int32_t parentId() const { return parentId_; }
  bool used() const;
  const std::string& domainName() const { return domainName_; }
  bool shouldForwardToThirdGen() const { return shouldForwardToThirdGen_; }
  std::shared_ptr<ManualWebRequestInstrumentation> instrumentation() const {
    return instrumentation_;
  }
  std::shared_ptr<QVXMeasurement> measurement() const;

 private:
  int32_t requestId_ = 0;
  int32_t parentId_ = 0;
  std::string domainName_;
  bool shouldForwardToThirdGen_ = false;
  std::shared_ptr<ManualWebRequestInstrumentation> instrumentation_;
  mutable std::mutex lock_;
  bool used_ = false;
  bool stopped_ = false;
  std::shared_ptr<QVXMeasurement> measurement_;
};

}  // namespace qvx

#pragma once

// Requests to the server's symbolication service: the service URLs, one request at a time over
// the host URL session, and what came back. Redirects within the server's origin are followed;
// one to another scheme, host or port is refused and the request fails with the redirect's status.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/host/host_url_session.h"
#include "platform/foundation/values/value.h"
#include "tools/symbol-client/Sources/qvx_runtime_options.h"
#include "tools/symbol-client/Sources/qvx_symbol_upload_entry.h"

namespace qvx::symbols {

struct QVXHTTPRequestResult {
  bool success = false;
  std::int64_t statusCode = 0;  // the HTTP status, a transport error code, or 0
  platform::ValueDict headers;  // left empty
  platform::Value processedData;
  OptionalText error;
};

class QVXURLBuilder {
 public:
  // The server with "https://" in front unless it starts with "http", percent-encoded with the
  // query set; nothing for an absent or empty server.
  static std::optional<std::string> baseURL(const QVXRuntimeOptions& options);
  static void bundleInfo(const QVXRuntimeOptions& options, const QVXSymbolUploadEntry& entry,
                         OptionalText& bundleId, OptionalText& bundleV, OptionalText& bundleVStr);
  static std::optional<std::string> infoURL(const QVXRuntimeOptions& options);
  static std::optional<std::string> statusURL(const QVXRuntimeOptions& options);
  // Nothing when the entry's os is not specified.
  static std::optional<std::string> uploadURL(const QVXRuntimeOptions& options,
                                              const QVXSymbolUploadEntry& entry);
  static std::optional<std::string> deleteURL(const QVXRuntimeOptions& options,
                                              const QVXSymbolUploadEntry& entry);
};

class QVXHTTPRequestControllerProto {
 public:
  virtual ~QVXHTTPRequestControllerProto() = default;
  virtual QVXHTTPRequestResult sendHttpRequest(const std::optional<std::string>& url,
                                               const std::string& httpMethod) = 0;
  virtual QVXHTTPRequestResult upload(const std::optional<std::string>& url,
                                      const QVXSymbolUploadEntry& entry) = 0;
};

class QVXHTTPRequestController : public QVXHTTPRequestControllerProto {
 public:
  // Each request waits this long for its completion, on the platform clock.
  static constexpr double kRequestWaitSeconds = 600;

  QVXHTTPRequestController(std::shared_ptr<platform::HostURLSession> session,
                           std::shared_ptr<const QVXRuntimeOptions> options);

  QVXHTTPRequestResult sendHttpRequest(const std::optional<std::string>& url,
                                       const std::string& httpMethod) override;
  QVXHTTPRequestResult upload(const std::optional<std::string>& url,
                              const QVXSymbolUploadEntry& entry) override;

  // Adds "Authorization: Api-Token <token>"; false without a token.
  bool updateAuthHeaderInRequest(platform::URLTransferRequest& request) const;

  // The session's challenge answer: the presented trust only with allowAnyCert.
  static platform::HostChallengeAnswer answerChallenge(const QVXRuntimeOptions& options);

 private:
  QVXHTTPRequestResult perform(platform::URLTransferRequest request,
                               const std::optional<std::string>& file, bool upload);

  std::shared_ptr<platform::HostURLSession> urlSession_;
  std::shared_ptr<const QVXRuntimeOptions> runtimeOptions_;
};

}  // namespace qvx::symbols

#pragma once

// One HTTP(S) transfer with libcurl, without the object runtime or the simulated device: the URL
// session of the app and the host session of the command-line tool both run on it.
//
// - Only http and https, for the request and every redirect. No URL fails with -1000, any other
//   scheme with -1002, so libcurl never guesses a scheme. No proxy from the environment, no
//   "Expect" header, HTTP/1.1.
// - The idle time-out limits the wait for the connection and any idle stretch of the transfer.
// - Every new TLS connection builds a `SecTrust` for the host (leaf first) and asks the trust
//   check; peer verification stays on, curl's own host check is off.
// - Errors are the platform's URL error codes (below).
// - A limit on the answer's size stops the transfer at the headers when Content-Length is over
//   it, else at the first chunk that takes the body over it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/values/value.h"
#include "platform/security/sec_trust.h"

namespace platform {

inline constexpr const char* NSURLErrorDomain = "NSURLErrorDomain";
enum NSURLErrorCode : std::int64_t {
  NSURLErrorUnknown = -1,
  NSURLErrorCancelled = -999,
  NSURLErrorBadURL = -1000,
  NSURLErrorTimedOut = -1001,
  NSURLErrorUnsupportedURL = -1002,
  NSURLErrorCannotFindHost = -1003,
  NSURLErrorCannotConnectToHost = -1004,
  NSURLErrorNetworkConnectionLost = -1005,
  NSURLErrorHTTPTooManyRedirects = -1007,
  NSURLErrorFileDoesNotExist = -1100,
  NSURLErrorDataLengthExceedsMaximum = -1103,
  NSURLErrorSecureConnectionFailed = -1200,
  NSURLErrorServerCertificateHasBadDate = -1201,
  NSURLErrorServerCertificateUntrusted = -1202,
  NSURLErrorServerCertificateNotYetValid = -1204,
};

// One request-response of a task (a redirect makes several).
struct NSURLSessionTaskTransactionMetrics {
  std::string requestURL;
  std::string networkProtocolName;  // "http/1.1"
  bool reusedConnection = false;
  std::int64_t countOfRequestHeaderBytesSent = 0;
  std::int64_t countOfRequestBodyBytesSent = 0;
  std::int64_t countOfResponseHeaderBytesReceived = 0;
  std::int64_t countOfResponseBodyBytesReceived = 0;
};
struct NSURLSessionTaskMetrics {
  std::vector<NSURLSessionTaskTransactionMetrics> transactionMetrics;
  double taskInterval = 0;  // seconds
  int redirectCount = 0;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct URLTransferRequest {
  std::string url;
  std::string method = "GET";
  HeaderList headers;           // sent as given ("Expect" is dropped)
  std::optional<Bytes> body;    // not for GET and HEAD
  std::optional<std::string> bodyFile;  // when set, the body is streamed from this file
  double idleTimeout = 60;      // seconds; 0 for none
  double resourceTimeout = 0;   // the whole transfer; 0 for none
  // False: a redirect answer is the outcome (its Location resolved in `redirectURL`).
  bool followRedirects = true;
  // With followRedirects true, false ends the transfer at a redirect to another origin (scheme,
  // host or port than `url`): that answer is the outcome, with its target in `redirectURL` and
  // its body unread. Redirects within the origin are followed.
  bool followCrossOriginRedirects = true;
  // With followRedirects false: asked on the transfer's thread once the headers of a redirect
  // answer are in (status, version, headers, its Location resolved). True makes it the final
  // answer: `onResponse` and `onData` get it like any other and `redirectURL` stays empty.
  std::function<bool(int status, const std::string& version, const HeaderList& headers,
                     const std::string& location)>
      onRedirect;
  // The most body bytes the final answer may carry; 0 for no limit. A larger answer stops the
  // transfer with -1103 as soon as its Content-Length or the bytes received pass the limit.
  std::int64_t maximumBodyBytes = 0;
  // Called on the transfer's thread once the headers of the final answer are in (not for 1xx
  // answers, nor for a redirect that is followed or reported in `redirectURL`).
  std::function<void(int status, const std::string& version, const HeaderList& headers)>
      onResponse;
  // When set, body chunks go here, in order, instead of into the outcome's body.
  std::function<void(const std::uint8_t* data, std::size_t size)> onData;
  // Upload progress: body bytes sent so far and the total (-1 unknown), when it grows.
  std::function<void(std::int64_t sent, std::int64_t total)> onSendProgress;
};

struct URLTransferOutcome {
  bool completed = false;  // a response arrived; else errorCode says why
  int status = 0;
  std::string version;  // "HTTP/1.1"
  HeaderList headers;   // of the last response
  Bytes body;
  std::string finalURL;
  // Where a redirect answer that ended the transfer points (followRedirects false, or a refused
  // cross-origin redirect).
  std::string redirectURL;

  std::int64_t errorCode = 0;
  std::string errorText;
  NSURLSessionTaskMetrics metrics;
};

// Decides the trust of a server on a new TLS connection: nothing when trusted, else the URL error
// code the transfer fails with. Runs on the transfer's thread.
using URLTransferTrustCheck = std::function<std::optional<std::int64_t>(
    const SecTrustRef& trust, const std::string& host, int port)>;

// The standard evaluation: chain and host against the device anchors.
std::optional<std::int64_t> defaultTrustCheck(const SecTrustRef& trust);
std::int64_t urlErrorCodeFor(SecTrustFailure failure);

// An easy handle, reused by later transfers so they may keep the connection.
class URLTransferHandle {
 public:
  URLTransferHandle();
  ~URLTransferHandle();
  URLTransferHandle(const URLTransferHandle&) = delete;
  URLTransferHandle& operator=(const URLTransferHandle&) = delete;
  void* raw() const { return handle_; }

 private:
  void* handle_;
};

// Runs the transfer to its end on the calling thread. `cancelled` stops it (-999).
URLTransferOutcome performURLTransfer(URLTransferHandle& handle, const URLTransferRequest& request,
                                      const std::atomic<bool>& cancelled,
                                      const URLTransferTrustCheck& trustCheck);

}  // namespace platform

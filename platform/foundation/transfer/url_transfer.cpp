/*
 * Performs one HTTP or HTTPS request on a reusable curl handle, blocking until it ends, and
 * returns a URLTransferOutcome. performURLTransfer() sets the options; during curl_easy_perform()
 * the callbacks share one TransferState on its stack. onHeader collects each answer's headers and
 * passes the complete set to headersEnded(), which tells redirects from the final answer; onBody
 * then streams, stores or drops the bytes. A callback stops the transfer through its return value
 * and leaves the reason in the state, where errorCodeFor() looks first. For HTTPS, onSSLContext
 * installs verifyServerChain, which decides on the certificates during the handshake.
 */
#include "platform/foundation/transfer/url_transfer.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <sys/stat.h>

#include "platform/time/clock.h"

namespace platform {

namespace {

void initialiseCurlOnce() {
  // Concurrent first callers wait here until the one global initialisation is finished.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the callbacks of one transfer share.
struct TransferState {
  // These three pointers are borrowed from the caller of performURLTransfer(), whose objects must
  // last until it returns.
  const URLTransferRequest* request = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
  const URLTransferTrustCheck* trustCheck = nullptr;
  // Holds a code only when the certificate check refused the chain; other TLS failures leave it
  // empty and get a general code.
  std::optional<std::int64_t> tlsError;
  std::string tlsHost;
  int tlsPort = 0;
  std::FILE* bodyFile = nullptr;
  URLTransferOutcome outcome;
  // curl reports a reused connection before the request headers go out, so the fact is kept here
  // until that request's metrics record is made.
  bool nextReused = false;
  // The idle time-out on the platform clock (so a manual clock can end an idle transfer).
  curl_off_t lastProgress = -1;
  // Set at the first progress call, because no byte total equals the initial -1 of lastProgress.
  std::uint64_t lastProgressAt = 0;
  bool idleTimedOut = false;
  // Set once the final answer is accepted; until then onBody drops what it receives.
  bool responseDelivered = false;
  std::int64_t reportedSent = 0;
  CURL* handle = nullptr;
  // For the answer whose headers came last: whether its redirect was decided, and the decision.
  bool redirectDecided = false;
  bool redirectFinal = false;
  std::string refusedRedirect;  // the cross-origin target the transfer stopped at
  // Body bytes of the current answer so far, and whether the answer passed the size limit (with
  // its announced size, -1 when it was cut while streaming).
  std::int64_t bodyBytes = 0;
  bool tooLarge = false;
  std::int64_t announcedBytes = -1;
};

bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The Content-Length of the answer; none when absent or not a decimal number.
std::optional<std::int64_t> contentLength(const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (::strcasecmp(name.c_str(), "Content-Length") != 0) continue;
    // Eighteen digits give at most 999999999999999999, which fits in 64 bits, so the loop below
    // cannot overflow.
    if (value.empty() || value.size() > 18) return std::nullopt;
    std::int64_t length = 0;
    for (const char c : value) {
      if (c < '0' || c > '9') return std::nullopt;
      length = length * 10 + (c - '0');
    }
    return length;
  }
  return std::nullopt;
}

std::string urlPart(const std::string& url, CURLUPart part) {
  std::string text;
  CURLU* parsed = curl_url();
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* value = nullptr;
    if (curl_url_get(parsed, part, &value, part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) ==
            CURLUE_OK &&
        value != nullptr) {
      text = value;
    }
    curl_free(value);
  }
  curl_url_cleanup(parsed);
  return text;
}

// "scheme://host:port" with the host in lower case; empty when the URL cannot be read.
std::string originOf(const std::string& url) {
  const std::string scheme = urlPart(url, CURLUPART_SCHEME);
  std::string host = urlPart(url, CURLUPART_HOST);
  if (scheme.empty() || host.empty()) return {};
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme + "://" + host + ":" + urlPart(url, CURLUPART_PORT);
}

// The Location of the answer being received, resolved against the URL it answers.
std::string resolvedLocation(const TransferState& state, const std::string& location) {
  char* effective = nullptr;
  curl_easy_getinfo(state.handle, CURLINFO_EFFECTIVE_URL, &effective);
  std::string resolved;
  CURLU* url = curl_url();
  if (curl_url_set(url, CURLUPART_URL, effective != nullptr ? effective : state.request->url.c_str(),
                   0) == CURLUE_OK &&
      curl_url_set(url, CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) ==
          CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK && text != nullptr) resolved = text;
    curl_free(text);
  }
  curl_url_cleanup(url);
  return resolved;
}

// The headers of a redirect answer are in: whether it is the final answer after all (the
// caller's onRedirect says so). Following, a target in another origin is noted when such
// redirects are refused; the transfer then stops.
bool redirectIsFinal(TransferState& state, const std::string& location) {
  // headersEnded() can run again for the same answer after the transfer, so the first decision is
  // kept and the caller is asked only once. onHeader clears it when a new answer starts.
  if (state.redirectDecided) return state.redirectFinal;
  state.redirectDecided = true;
  const auto& request = *state.request;
  const auto& outcome = state.outcome;
  if (request.followRedirects) {
    if (!request.followCrossOriginRedirects) {
      const std::string target = resolvedLocation(state, location);
      const std::string origin = originOf(request.url);
      // The comparison is with the original request, not with the previous hop. Going from http to
      // https on one host counts as another origin, since scheme and port differ. A URL that
      // cannot be read is refused as well.
      if (origin.empty() || origin != originOf(target)) {
        state.refusedRedirect = target.empty() ? location : target;
      }
    }
    return false;
  }
  if (request.onRedirect) {
    // Without an onRedirect callback the decision stays false, and the redirect is reported
    // through the outcome's redirectURL instead of onResponse.
    state.redirectFinal = request.onRedirect(outcome.status, outcome.version, outcome.headers,
                                             resolvedLocation(state, location));
  }
  return state.redirectFinal;
}

// The headers of an answer are complete: tell the caller about the final one, unless its
// announced size is over the limit (the transfer then stops without a response). False stops the
// transfer at a refused redirect.
bool headersEnded(TransferState& state) {
  auto& outcome = state.outcome;
  // Interim 1xx answers are passed over; the real answer follows with its own status line.
  if (outcome.status >= 100 && outcome.status < 200) return true;
  const std::string* location = nullptr;
  for (const auto& [name, value] : outcome.headers) {
    if (::strcasecmp(name.c_str(), "Location") == 0) location = &value;
  }
  if (location != nullptr && isRedirectStatus(outcome.status) &&
      !redirectIsFinal(state, *location)) {
    return state.refusedRedirect.empty();  // not the final answer
  }
  // Keeps onResponse to one call per transfer, even when this function runs again at the end.
  if (state.responseDelivered || state.tooLarge) return true;
  const std::int64_t limit = state.request->maximumBodyBytes;
  // The length in a HEAD answer describes a body that is not sent, so it is not held against the
  // limit. A limit of zero or less means none.
  if (limit > 0 && state.request->method != "HEAD") {
    if (const auto length = contentLength(outcome.headers); length && *length > limit) {
      state.tooLarge = true;
      state.announcedBytes = *length;
      // True although the transfer must stop: onHeader checks tooLarge right after this call and
      // ends it there.
      return true;
    }
  }
  state.responseDelivered = true;
  if (state.request->onResponse) {
    state.request->onResponse(outcome.status, outcome.version, outcome.headers);
  }
  return true;
}

std::int64_t errorCodeFor(CURLcode code, const TransferState& state) {
  // The reasons noted by the callbacks come before curl's code, because curl reports a stop by a
  // callback only as a general write error or abort. Size comes first, so an answer refused for
  // its length keeps that reason even if a cancel arrives as well.
  if (state.tooLarge) return NSURLErrorDataLengthExceedsMaximum;
  if (state.cancelled->load()) return NSURLErrorCancelled;
  if (state.idleTimedOut) return NSURLErrorTimedOut;
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return NSURLErrorUnsupportedURL;
    case CURLE_COULDNT_RESOLVE_HOST:
      return NSURLErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT:
      return NSURLErrorCannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
      return NSURLErrorTimedOut;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return NSURLErrorNetworkConnectionLost;
    case CURLE_ABORTED_BY_CALLBACK:
      return NSURLErrorCancelled;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      // Prefers the code from the certificate check, when that is what failed the handshake.
      return state.tlsError.value_or(NSURLErrorSecureConnectionFailed);
    default:
      return state.tlsError.value_or(NSURLErrorUnknown);
  }
}

// curl takes a return value other than the number of bytes offered as a failure and ends the
// transfer with a write error.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  if (state->tooLarge) return 0;  // stops the transfer
  // The limit holds for every answer, also a redirect's, whose body is dropped.
  const std::int64_t limit = state->request->maximumBodyBytes;
  state->bodyBytes += static_cast<std::int64_t>(size * count);
  // With a limit of 1000 and pieces of 600 and 500 bytes, the second brings the total to 1100 and
  // is refused whole; a caller using onData has by then received the first 600.
  if (limit > 0 && state->bodyBytes > limit) {
    state->tooLarge = true;
    return 0;
  }
  if (!state->responseDelivered) return size * count;  // the body of a redirect answer
  // With onData set, the outcome's own body stays empty.
  if (state->request->onData) {
    state->request->onData(reinterpret_cast<const std::uint8_t*>(data), size * count);
    return size * count;
  }
  auto& body = state->outcome.body;
  body.insert(body.end(), data, data + size * count);
  return size * count;
}

std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const std::size_t got = std::fread(buffer, size, count, state->bodyFile);
  // fread() returns 0 both at the end of the file and on an error, and curl takes 0 as the regular
  // end of the upload, so an error needs the abort code.
  if (got == 0 && std::ferror(state->bodyFile)) return CURL_READFUNC_ABORT;
  return got;
}

// curl calls this once per complete header line, for interim answers and followed redirects as
// well as the final answer; the empty line marks the end of each header block.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  auto& outcome = state->outcome;
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.empty()) {
    if (!headersEnded(*state)) return 0;  // stops the transfer
    if (state->tooLarge) return 0;        // stops the transfer before any of the body
  } else if (line.rfind("HTTP/", 0) == 0) {  // a new response (after a redirect or 1xx)
    // Everything that belongs to a single answer starts afresh, so the outcome ends up with the
    // last answer's headers and the size limit counts each body separately.
    outcome.headers.clear();
    state->redirectDecided = false;
    state->redirectFinal = false;
    state->bodyBytes = 0;
    const auto space = line.find(' ');
    outcome.version = line.substr(0, space);
    // "HTTP/1.1 404 Not Found" gives version "HTTP/1.1" and status 404, as atoi() stops at the
    // next blank. Without a blank the whole line is the version and the status is 0.
    outcome.status = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
  } else if (const auto colon = line.find(':'); colon != std::string::npos && colon > 0) {
    std::string value = line.substr(colon + 1);
    // Blanks around the value are removed, and a value of blanks alone becomes empty.
    const auto first = value.find_first_not_of(" \t");
    value = first == std::string::npos ? std::string() : value.substr(first);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    outcome.headers.emplace_back(line.substr(0, colon), value);
  }
  return size * count;
}

int onProgress(void* user, curl_off_t, curl_off_t received, curl_off_t uploadTotal,
               curl_off_t sent) {
  auto* state = static_cast<TransferState*>(user);
  // curl also calls this while no data flows, which lets a cancel end a stalled transfer. A
  // non-zero result aborts it.
  if (state->cancelled->load()) return 1;
  // Reports only totals above the highest one so far, so repeated calls without new bytes stay
  // silent. An unknown upload size is passed on as -1.
  if (state->request->onSendProgress && sent > state->reportedSent) {
    state->reportedSent = sent;
    state->request->onSendProgress(sent, uploadTotal > 0 ? uploadTotal : -1);
  }
  const double idle = state->request->idleTimeout;
  if (idle <= 0) return 0;
  const std::uint64_t now = machTimeNow();
  // A byte in either direction restarts the idle period. So does a clock that has gone back, since
  // the unsigned subtraction below would wrap. With an idle limit of 30 seconds and the last byte
  // at 100, the transfer ends at the first call from 130 on.
  if (received + sent != state->lastProgress || now < state->lastProgressAt) {
    state->lastProgress = received + sent;
    state->lastProgressAt = now;
  } else if (now - state->lastProgressAt >= secondsToMachTime(idle)) {
    state->idleTimedOut = true;
    return 1;
  }
  return 0;
}

// Builds the metrics from curl's debug trace. Each outgoing request header opens a new record, and
// the bytes that follow count towards the latest one, so a request with one followed redirect
// yields two records.
int onDebug(CURL* handle, curl_infotype type, char* data, std::size_t size, void* user) {
  auto* state = static_cast<TransferState*>(user);
  auto& list = state->outcome.metrics.transactionMetrics;
  const auto count = static_cast<std::int64_t>(size);
  switch (type) {
    case CURLINFO_TEXT:
      // Relies on the wording of curl's message; if that differs, the record simply says the
      // connection was not reused.
      if (std::string_view(data, size).rfind("Re-using existing connection", 0) == 0) {
        state->nextReused = true;
      }
      break;
    case CURLINFO_HEADER_OUT: {
      NSURLSessionTaskTransactionMetrics transaction;
      char* url = nullptr;
      curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url);
      transaction.requestURL = url != nullptr ? url : "";
      transaction.reusedConnection = state->nextReused;
      state->nextReused = false;
      list.push_back(std::move(transaction));
      list.back().countOfRequestHeaderBytesSent += count;
      break;
    }
    case CURLINFO_DATA_OUT:
      if (!list.empty()) list.back().countOfRequestBodyBytesSent += count;
      break;
    case CURLINFO_HEADER_IN:
      if (!list.empty()) {
        // The trace data has no terminating zero, so it is compared through a view with its size.
        if (std::string_view(data, size).rfind("HTTP/1.1", 0) == 0) {
          list.back().networkProtocolName = "http/1.1";
        } else if (std::string_view(data, size).rfind("HTTP/1.0", 0) == 0) {
          list.back().networkProtocolName = "http/1.0";
        }
        list.back().countOfResponseHeaderBytesReceived += count;
      }
      break;
    case CURLINFO_DATA_IN:
      if (!list.empty()) list.back().countOfResponseBodyBytesReceived += count;
      break;
    default:
      break;
  }
  return 0;
}

// The chain check of a new TLS connection: a trust for the host, decided by the trust check.
int verifyServerChain(X509_STORE_CTX* ctx, void* user) {
  // Takes the place of OpenSSL's own chain verification: returning 1 accepts the connection and 0
  // ends the handshake. The X509 pointers from the get0 calls stay OpenSSL's property and are not
  // freed here.
  auto* state = static_cast<TransferState*>(user);
  std::vector<SecCertificateRef> certificates;
  X509* leaf = X509_STORE_CTX_get0_cert(ctx);
  if (auto cert = SecCertificate::fromX509(leaf)) certificates.push_back(std::move(cert));
  if (STACK_OF(X509)* presented = X509_STORE_CTX_get0_untrusted(ctx)) {
    for (int i = 0; i < sk_X509_num(presented); ++i) {
      X509* cert = sk_X509_value(presented, i);
      // The leaf already stands first in the list, and servers send it among the presented
      // certificates too, so the second copy is skipped.
      if (leaf != nullptr && X509_cmp(cert, leaf) == 0) continue;
      if (auto ref = SecCertificate::fromX509(cert)) certificates.push_back(std::move(ref));
    }
  }
  SecTrustRef trust;
  std::optional<std::int64_t> failure;
  // The host goes into the policy because curl's own host name check is switched off. If no trust
  // can be created, the connection is refused.
  if (SecTrust::create(certificates, SecPolicyCreateSSL(true, state->tlsHost), &trust) !=
      errSecSuccess) {
    failure = NSURLErrorSecureConnectionFailed;
  } else if (state->trustCheck != nullptr && *state->trustCheck) {
    // The caller's check decides alone, an empty result meaning acceptance; the default check runs
    // only when none was given.
    failure = (*state->trustCheck)(trust, state->tlsHost, state->tlsPort);
  } else {
    failure = defaultTrustCheck(trust);
  }
  // Also written on success, so a refusal does not linger into a later connection of the same
  // transfer.
  state->tlsError = failure;
  // OpenSSL keeps this as the connection's verify result, which curl reads after the handshake.
  X509_STORE_CTX_set_error(ctx, failure ? X509_V_ERR_APPLICATION_VERIFICATION : X509_V_OK);
  return failure ? 0 : 1;
}

CURLcode onSSLContext(CURL* handle, void* sslContext, void* user) {
  auto* state = static_cast<TransferState*>(user);
  char* effective = nullptr;
  // A redirect can lead to another host, so host and port come from the URL now being fetched
  // rather than from the request.
  curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
  const std::string url = effective != nullptr ? effective : state->request->url;
  state->tlsHost = urlPart(url, CURLUPART_HOST);
  // An IPv6 host comes with brackets, which certificates do not have: "[::1]" becomes "::1".
  if (state->tlsHost.size() > 1 && state->tlsHost.front() == '[') {
    state->tlsHost = state->tlsHost.substr(1, state->tlsHost.size() - 2);
  }
  const std::string port = urlPart(url, CURLUPART_PORT);
  state->tlsPort = port.empty() ? 443 : std::atoi(port.c_str());
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslContext), verifyServerChain, user);
  return CURLE_OK;
}

// "The answer exceeds the limit of 1048576 bytes: 10485760 bytes announced" (or "more than
// 1048576 bytes received" for an answer cut while it streamed).
std::string tooLargeText(const TransferState& state) {
  const std::string limit = std::to_string(state.request->maximumBodyBytes);
  return "The answer exceeds the limit of " + limit + " bytes: " +
         (state.announcedBytes >= 0 ? std::to_string(state.announcedBytes) + " bytes announced"
                                    : "more than " + limit + " bytes received");
}

// The scheme as written before "://", lower-cased; empty without one.
std::string schemeOf(const std::string& url) {
  const auto end = url.find("://");
  if (end == std::string::npos) return {};
  std::string scheme = url.substr(0, end);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme;
}

}  // namespace

std::int64_t urlErrorCodeFor(SecTrustFailure failure) {
  switch (failure) {
    case SecTrustFailure::expired:
      return NSURLErrorServerCertificateHasBadDate;
    case SecTrustFailure::notYetValid:
      return NSURLErrorServerCertificateNotYetValid;
    case SecTrustFailure::untrusted:
    case SecTrustFailure::hostMismatch:
      return NSURLErrorServerCertificateUntrusted;
    default:
      return NSURLErrorSecureConnectionFailed;
  }
}

std::optional<std::int64_t> defaultTrustCheck(const SecTrustRef& trust) {
  // The failure reason is read only after an evaluation that failed; a missing trust counts as a
  // failed secure connection.
  if (trust && trust->evaluateWithError()) return std::nullopt;
  return trust ? urlErrorCodeFor(trust->lastFailure()) : NSURLErrorSecureConnectionFailed;
}

URLTransferHandle::URLTransferHandle() {
  // Global initialisation has to come before the first curl handle is made.
  initialiseCurlOnce();
  // The handle keeps its open connections between transfers, so later requests through the same
  // object can reuse them.
  handle_ = curl_easy_init();
}

URLTransferHandle::~URLTransferHandle() { curl_easy_cleanup(static_cast<CURL*>(handle_)); }

// The handle must not be used by two threads at once, and `request` must stay unchanged during the
// call. `completed` is set only on success, which includes a stop at a refused redirect; other
// endings set errorCode and errorText. The checks before the handle is used need no network.
URLTransferOutcome performURLTransfer(URLTransferHandle& transferHandle,
                                      const URLTransferRequest& request,
                                      const std::atomic<bool>& cancelled,
                                      const URLTransferTrustCheck& trustCheck) {
  TransferState state;
  state.request = &request;
  state.cancelled = &cancelled;
  state.trustCheck = &trustCheck;
  const std::string scheme = schemeOf(request.url);
  if (cancelled.load()) {
    state.outcome.errorCode = NSURLErrorCancelled;
    state.outcome.errorText = "cancelled";
    // The move is needed because a member of a local object would otherwise be copied on return.
    return std::move(state.outcome);
  }
  if (request.url.empty()) {
    state.outcome.errorCode = NSURLErrorBadURL;
    state.outcome.errorText = "bad URL";
    return std::move(state.outcome);
  }
  if (scheme != "http" && scheme != "https") {
    state.outcome.errorCode = NSURLErrorUnsupportedURL;
    state.outcome.errorText = "unsupported URL";
    return std::move(state.outcome);
  }
  curl_off_t fileSize = 0;
  if (request.bodyFile) {
    struct stat info {};
    // Accepts regular files only: fopen() can succeed on a directory and can block on a pipe, and
    // neither has a usable size.
    state.bodyFile = ::stat(request.bodyFile->c_str(), &info) == 0 && S_ISREG(info.st_mode)
                         ? std::fopen(request.bodyFile->c_str(), "rb")
                         : nullptr;
    if (state.bodyFile == nullptr) {
      state.outcome.errorCode = NSURLErrorFileDoesNotExist;
      state.outcome.errorText = "file does not exist";
      return std::move(state.outcome);
    }
    fileSize = static_cast<curl_off_t>(info.st_size);
  }

  CURL* handle = static_cast<CURL*>(transferHandle.raw());
  state.handle = handle;
  // Clears the previous transfer's options, whose callback pointers refer to a TransferState that
  // is gone, but keeps the open connections.
  curl_easy_reset(handle);
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // Holds redirects to the same two schemes, so a Location cannot lead to a local file, for
  // instance.
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 16L);
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  // Keeps curl from using signals for time-outs, which would disturb a program with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (request.idleTimeout > 0) {
    // The cap gives at most 1e9 milliseconds, which fits even a 32-bit long.
    const double timeout = std::min(request.idleTimeout, 1e6);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout * 1000));
    // curl's own idle limit runs in real time beside the platform-clock check in onProgress. It
    // counts whole seconds, so 0.4 becomes 1 and 2.3 becomes 3.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max(1.0, std::ceil(timeout))));
  }
  // A limit of 1e6 seconds or more is treated as none.
  if (request.resourceTimeout > 0 && request.resourceTimeout < 1e6) {
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(request.resourceTimeout * 1000));
  }
  // Verification stays on; the chain (with the host) is checked by verifyServerChain.
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
  // The callback evaluates against the device anchors (loaded once per process); curl need not
  // read the CA bundle for every new connection.
  curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  // A resumed TLS session carries no certificates to check, so sessions are not cached and each
  // new connection presents its chain.
  curl_easy_setopt(handle, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, onSSLContext);
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &state);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &state);
  // Without this curl would not call onProgress, and neither cancelling nor the platform-clock
  // idle limit would work.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &state);
  // onDebug is called only in verbose mode; the trace goes to it instead of standard error.
  curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, onDebug);
  curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &state);

  const std::string& method = request.method;
  std::string bodyText;
  if (state.bodyFile != nullptr) {
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(handle, CURLOPT_READDATA, &state);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, fileSize);
    // An upload is a PUT by default; this changes only the method's name, and the body still comes
    // from the file.
    if (method != "PUT") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    // A body given with GET or HEAD is ignored.
    const bool withBody = method != "GET" && method != "HEAD" && request.body;
    if (withBody) bodyText.assign(request.body->begin(), request.body->end());
    if (method == "GET") {
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else {
      if (method == "POST" || withBody) {
        // The explicit size lets a body contain zero bytes, and a POST without a body is sent with
        // length 0. curl does not copy the data, so bodyText is declared outside this block to
        // last until the transfer is over.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(bodyText.size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, bodyText.c_str());
      }
      if (method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
  }
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    if (::strcasecmp(name.c_str(), "Expect") == 0) continue;
    // In curl's header syntax "Name;" sends the header with an empty value, while "Name:" would
    // remove it.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }
  // Removes the Expect header that curl adds to larger bodies, so the body is sent without waiting
  // for an interim answer; a header of that name from the caller was dropped above.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);

  const double started = machTimeToSeconds(machTimeNow());
  const CURLcode code = curl_easy_perform(handle);
  long redirects = 0;
  curl_easy_getinfo(handle, CURLINFO_REDIRECT_COUNT, &redirects);
  auto& outcome = state.outcome;
  outcome.metrics.redirectCount = static_cast<int>(redirects);
  // A refused redirect reaches curl as a write error from onHeader; the noted target shows the
  // stop was intended, so it counts as completed.
  const bool refused = code == CURLE_WRITE_ERROR && !state.refusedRedirect.empty();
  // A cancel that arrives just as the transfer ends still turns success into a failure.
  if ((code == CURLE_OK || refused) && !cancelled.load()) {
    char* effective = nullptr;
    curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
    outcome.finalURL = effective != nullptr ? effective : request.url;
    outcome.completed = true;
    if (refused) {
      outcome.redirectURL = state.refusedRedirect;
    } else if (!request.followRedirects && isRedirectStatus(outcome.status) &&
               !state.responseDelivered) {
      char* location = nullptr;
      // curl supplies the target it would have followed, already resolved; the text belongs to the
      // handle and is copied.
      curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
      if (location != nullptr) outcome.redirectURL = location;
    }
    // An answer without a header end seen (none such in HTTP/1.x) still reaches the caller.
    if (outcome.redirectURL.empty()) headersEnded(state);
  } else {
    outcome.errorCode = errorCodeFor(code, state);
    outcome.errorText = state.tooLarge ? tooLargeText(state) : curl_easy_strerror(code);
    // Drops a partly received body, so a failed outcome does not carry half an answer.
    outcome.body.clear();
  }
  // The handle outlives this call and must not keep a pointer to the list freed next.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  if (state.bodyFile != nullptr) std::fclose(state.bodyFile);
  // OpenSSL's error queue belongs to the thread; leftover entries could be mistaken for failures
  // of a later call on it.
  ERR_clear_error();
  outcome.metrics.taskInterval = machTimeToSeconds(machTimeNow()) - started;
  return std::move(outcome);
}

}  // namespace platform

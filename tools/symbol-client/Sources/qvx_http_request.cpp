/*
 * Builds the service URLs and sends blocking requests to them. The URL builder turns the options
 * and an upload entry into an address, or into nothing when a part is unusable. The controller
 * prepares the headers, and both of its request kinds end in `perform`, which starts a transfer
 * and waits for its completion. The completion and the waiting caller share one small locked
 * record, which lets the caller leave at the deadline while a late completion can still run.
 */
#include "tools/symbol-client/Sources/qvx_http_request.h"

#include <sys/stat.h>

#include <mutex>

#include "platform/dispatch/dispatch_semaphore.h"
#include "platform/foundation/values/json_serialization.h"
#include "platform/foundation/values/percent_encoding.h"
#include "tools/symbol-client/Sources/qvx_diagnostics.h"
#include "tools/symbol-client/Sources/qvx_file_helper.h"
#include "tools/symbol-client/Sources/qvx_runtime_options.h"

namespace qvx::symbols {

namespace {

constexpr const char* kApiPath = "/api/config/v1";

// One path segment: "/" is encoded too, so no value reaches another resource; "." and ".." give
// nothing.
std::optional<std::string> segment(const OptionalText& value) {
  const std::string text = orNull(value);
  // Percent-encoding leaves dots as they are, and URL handling resolves such segments as steps
  // within the path, so the request would address a different resource.
  if (text == "." || text == "..") return std::nullopt;
  std::string encoded;
  // The path set lets "/" through, so the loop encodes it separately: "a/b c" becomes "a%2Fb%20c".
  for (const char c : platform::addingPercentEncoding(text, platform::PercentEncodingSet::urlPathAllowed)) {
    if (c == '/') {
      encoded += "%2F";
    } else {
      encoded += c;
    }
  }
  return encoded;
}

// Appends each value as one encoded segment, in the order given. One unusable value discards the
// whole URL, since leaving it out would shift the segments after it.
std::optional<std::string> serviceURL(const QVXRuntimeOptions& options,
                                      const std::vector<OptionalText>& values) {
  auto base = QVXURLBuilder::baseURL(options);
  if (!base) return std::nullopt;
  std::string url = *base;
  // The API path brings its own leading slash, so one at the end of the base would be doubled.
  if (!url.empty() && url.back() == '/') url.pop_back();
  url += kApiPath;
  url += "/symfiles";
  for (const auto& value : values) {
    const auto part = segment(value);
    if (!part) return std::nullopt;
    url += "/" + *part;
  }
  return url;
}

// Looks for the shape {"error": {"message": "..."}}. An answer built differently gives nothing, so
// callers must cope with a failure that has no text.
std::optional<std::string> errorMessage(const platform::Value& answer) {
  const auto* top = answer.dictPtr();
  if (top == nullptr) return std::nullopt;
  const auto* error = top->find("error") != top->end() ? &top->find("error")->second : nullptr;
  if (error == nullptr || error->dictPtr() == nullptr) return std::nullopt;
  const auto found = error->dictPtr()->find("message");
  if (found == error->dictPtr()->end()) return std::nullopt;
  return found->second.asString();
}

// What a completion leaves for the waiting caller.
struct Pending {
  std::mutex lock;
  // Set under the lock by a caller that timed out; from then on the completion discards its
  // result.
  bool abandoned = false;
  QVXHTTPRequestResult result;
};

}  // namespace

std::optional<std::string> QVXURLBuilder::baseURL(const QVXRuntimeOptions& options) {
  if (!options.server() || options.server()->empty()) return std::nullopt;
  std::string server = *options.server();
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  if (server.rfind("http", 0) != 0) server = "https://" + server;
  return platform::addingPercentEncoding(server, platform::PercentEncodingSet::urlQueryAllowed);
}

// Picks one source for all three values and never mixes them: the options if they provide bundle
// information, else the iOS fields of the entry, else its general fields. An absent value in the
// chosen source stays absent and is not filled from another.
void QVXURLBuilder::bundleInfo(const QVXRuntimeOptions& options, const QVXSymbolUploadEntry& entry,
                               OptionalText& bundleId, OptionalText& bundleV,
                               OptionalText& bundleVStr) {
  if (options.bundleInfoProvided()) {
    bundleId = options.bundleId();
    bundleV = options.version();
    bundleVStr = options.versionStr();
  } else if (const auto* ios = dynamic_cast<const QVXSymbolUploadEntryIos*>(&entry)) {
    bundleId = ios->processedBundleIndentifier();
    bundleV = ios->appVersion();
    bundleVStr = ios->bundleShortVersion();
  } else {
    bundleId = entry.appName();
    bundleV = entry.appVersion();
    bundleVStr = entry.bundleShortVersion();
  }
}

std::optional<std::string> QVXURLBuilder::infoURL(const QVXRuntimeOptions& options) {
  return serviceURL(options, {OptionalText("info")});
}

std::optional<std::string> QVXURLBuilder::statusURL(const QVXRuntimeOptions& options) {
  return serviceURL(options, {options.appQVXId()});
}

// The segments after the service path are the application id, bundle id, operating system, version
// and short version. Their order is part of the address, so it must not change on this side alone.
std::optional<std::string> QVXURLBuilder::deleteURL(const QVXRuntimeOptions& options,
                                                    const QVXSymbolUploadEntry& entry) {
  OptionalText bundleId, bundleV, bundleVStr;
  bundleInfo(options, entry, bundleId, bundleV, bundleVStr);
  // A new entry's texts are empty: without bundle values the path carries "(null)" segments, the
  // form the service knows, never empty ones.
  for (auto* value : {&bundleId, &bundleV, &bundleVStr}) {
    if (*value && (*value)->empty()) value->reset();
  }
  return serviceURL(options, {options.appQVXId(), bundleId,
                              QVXRuntimeOptions::osToString(entry.os()), bundleV, bundleVStr});
}

// Upload and delete address the same resource and differ only in the HTTP method. The check for an
// operating system is made here, not in `deleteURL`.
std::optional<std::string> QVXURLBuilder::uploadURL(const QVXRuntimeOptions& options,
                                                    const QVXSymbolUploadEntry& entry) {
  if (entry.os() == QVXOperatingSystem::NotSpecified) return std::nullopt;
  return deleteURL(options, entry);
}

QVXHTTPRequestController::QVXHTTPRequestController(
    std::shared_ptr<platform::HostURLSession> session,
    std::shared_ptr<const QVXRuntimeOptions> options)
    : urlSession_(std::move(session)), runtimeOptions_(std::move(options)) {}

// Appends a header rather than replacing one, so call it once per request. Without a token the
// request is left untouched.
bool QVXHTTPRequestController::updateAuthHeaderInRequest(
    platform::URLTransferRequest& request) const {
  const auto& token = runtimeOptions_->appQVXToken();
  if (!token) return false;
  request.headers.emplace_back("Authorization", "Api-Token " + *token);
  return true;
}

platform::HostChallengeAnswer QVXHTTPRequestController::answerChallenge(
    const QVXRuntimeOptions& options) {
  return options.allowAnyCert() ? platform::HostChallengeAnswer::useServerTrust
                                : platform::HostChallengeAnswer::performDefaultHandling;
}

QVXHTTPRequestResult QVXHTTPRequestController::sendHttpRequest(
    const std::optional<std::string>& url, const std::string& httpMethod) {
  platform::URLTransferRequest request;
  request.url = url.value_or("");
  request.method = httpMethod;
  // Without a token nothing is sent: the caller gets the error text with status 0.
  if (!updateAuthHeaderInRequest(request)) {
    QVXHTTPRequestResult result;
    result.error = "Could not build correct request authentication header.";
    return result;
  }
  return perform(std::move(request), std::nullopt, false);
}

QVXHTTPRequestResult QVXHTTPRequestController::upload(const std::optional<std::string>& url,
                                                      const QVXSymbolUploadEntry& entry) {
  if (!url) {
    QVXHTTPRequestResult result;
    result.error = "Invalid URL";
    return result;
  }
  const std::string file = entry.extractFileName().value_or("");
  struct stat info {};
  // Only a regular file has its size taken; a missing path or a directory counts as 0.
  const unsigned long long size =
      ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)
          ? static_cast<unsigned long long>(info.st_size)
          : 0;
  platform::URLTransferRequest request;
  request.url = *url;
  request.method = "PUT";
  updateAuthHeaderInRequest(request);
  request.headers.emplace_back("Content-Length", std::to_string(size));
  // The type follows from the file's first bytes, not from its name, so a zip with another
  // extension is still announced as one.
  request.headers.emplace_back("Content-Type",
                               QVXFileHelper::isZipFile(file) ? "application/zip" : "text/plain");
  // Only the iOS entry type carries an architecture, so the cast decides which log line can be
  // written.
  const auto* ios = dynamic_cast<const QVXSymbolUploadEntryIos*>(&entry);
  if (ios != nullptr && (entry.os() == QVXOperatingSystem::IOS ||
                         entry.os() == QVXOperatingSystem::TVOS)) {
    QVX_DIAG(QVXLogLevel::FINE, QVXLogCategory::Controller,
             "Uploading Arch:%s extractFile:'%s' bytes=%llu\n\tTo URL:%s",
             orNull(ios->architecture()).c_str(), file.c_str(), size, url->c_str());
  } else {
    QVX_DIAG(QVXLogLevel::FINE, QVXLogCategory::Controller,
             "Uploading extractFile:'%s' bytes=%llu\n\tTo URL:%s", file.c_str(), size,
             url->c_str());
  }
  return perform(std::move(request), file, true);
}

// Turns the asynchronous transfer into a blocking call. The calling thread sleeps until the
// completion signals or the deadline passes, so it must not be the thread that has to deliver the
// completion.
QVXHTTPRequestResult QVXHTTPRequestController::perform(platform::URLTransferRequest request,
                                                       const std::optional<std::string>& file,
                                                       bool upload) {
  // The token and the upload go to the server given, never on to another origin.
  request.followCrossOriginRedirects = false;
  // Shared ownership keeps the record alive for a completion that runs after this function has
  // returned; a local object would be gone by then.
  auto pending = std::make_shared<Pending>();
  platform::DispatchSemaphore done(0);
  auto completion = [pending, done, upload](const platform::URLTransferOutcome& outcome) mutable {
    QVXHTTPRequestResult result;
    // Three outcomes are told apart: a transport failure, whose error code takes the place of the
    // HTTP status, a refused redirect, and a real answer from the server.
    if (!outcome.completed) {
      result.statusCode = outcome.errorCode;
      result.error = outcome.errorText;
    } else if (!outcome.redirectURL.empty()) {
      result.statusCode = outcome.status;
      result.error = "The server redirected the request to another server (" + outcome.redirectURL +
                     "); it was not sent there.";
    } else {
      result.statusCode = outcome.status;
      const int status = outcome.status;
      // 201 and 204 succeed for every request, 200 only when nothing was uploaded. An upload
      // answered with 200 is therefore reported as failed.
      result.success = status == 201 || status == 204 || (!upload && status == 200);
      // An empty body is normal, for example with 204, and leaves the verdict to the status alone.
      if (!outcome.body.empty()) {
        const std::string_view text(reinterpret_cast<const char*>(outcome.body.data()),
                                    outcome.body.size());
        auto parsed = platform::JSONSerialization::jsonObjectWithData(text);
        if (!parsed) {
          // A body that is not JSON overrides even a good status, so a 201 carrying an HTML page
          // counts as a failure.
          result.success = false;
          result.error = "Unknown server response, please check availability. (JSON decode error: " +
                         parsed.error() + ")";
        } else if (result.success) {
          result.processedData = std::move(parsed.value());
        } else {
          result.error = errorMessage(parsed.value());
        }
      }
    }
    {
      // The result is stored under the lock, which is released before the signal, so the woken
      // caller finds it complete and need not wait for the lock.
      std::lock_guard guard(pending->lock);
      if (pending->abandoned) return;  // the caller has gone with what it had
      pending->result = std::move(result);
    }
    done.signal();
  };
  auto task = file ? urlSession_->uploadTask(std::move(request), *file, completion)
                   : urlSession_->dataTask(std::move(request), completion);
  // Fixed before the transfer starts, so a moved clock counts from here.
  const auto deadline = platform::DispatchTime::now() + kRequestWaitSeconds;
  task->resume();
  if (done.wait(deadline) ==
      platform::DispatchTimeoutResult::timedOut) {
    {
      // Whoever takes the lock first decides whether a result is stored. Even if the completion
      // wins here, after the wait has timed out, the caller still returns the empty result below.
      std::lock_guard guard(pending->lock);
      if (!pending->abandoned) pending->abandoned = true;
    }
    // Cancelled only after the flag is set and the lock released: cancelling may trigger the
    // completion, which takes the same lock and must find the request abandoned.
    task->cancel();
    // A timeout shows as no success, status 0 and no error text.
    return QVXHTTPRequestResult{};
  }
  std::lock_guard guard(pending->lock);
  return pending->result;
}

}  // namespace qvx::symbols

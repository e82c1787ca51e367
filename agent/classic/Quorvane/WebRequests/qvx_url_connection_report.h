#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/values/date.h"
#include "platform/foundation/values/ns_error.h"
#include "platform/foundation/values/value.h"
#include "platform/runtime/class_builder.h"
#include "platform/runtime/object.h"

namespace qvx {

class QVXSessionInfo;
class QVXURLConnectionTiming;
class WebRequestEventContext;

// One finished request of a URL connection, as it is reported.
struct QVXConnectionReport {
  platform::Id reported;  // the request (sends) or the connection
  std::shared_ptr<QVXSessionInfo> session;
  std::optional<platform::Date> startTime;
  std::optional<platform::Date> stopTime;  // none: now, at report time
  uint32_t requestId = 0;
  int64_t threadId = 0;
  int64_t parentTagId = 0;
  int64_t bytesSent = 0;
  int64_t bytesReceived = 0;
  std::string resultText = "Unknown";
  bool logResultText = true;
  std::string domainName;
  // The web request event.
  std::string eventURL;
  std::optional<std::string> protocolName;
  std::optional<std::string> requestMethod;
  int64_t statusCode = 0;
  std::optional<platform::NSError> error;
  std::optional<platform::ValueDict> requestHeaders;
  std::optional<platform::ValueDict> responseHeaders;
  std::shared_ptr<const WebRequestEventContext> context;
  bool logRefusal = false;
};

// Marks the reported object, makes and stores the web request measurement, sends the web request
// event while the event pipeline takes events, and ends the request in the action bookkeeping.
void reportConnectionRequest(const QVXConnectionReport& report);

// How a connection ended.
enum class ConnectionEnd {
  finishedAtHookedClass,
  finishedAtSharedDelegate,
  failedAtHookedClass,
  failedAtSharedDelegate,
  cancelled,
};
// Reports the connection once: the first end takes its parent tag id under the lock.
void endConnection(const platform::Id& connection, ConnectionEnd how,
                   const std::optional<platform::NSError>& error);

// The callbacks of the shared delegate.
void defineSharedDelegate(platform::ClassBuilder<QVXURLConnectionTiming>& builder);

}  // namespace qvx

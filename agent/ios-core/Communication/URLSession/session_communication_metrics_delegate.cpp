/*
 * Sums the bytes a finished task sent and received over its transactions, adds them to the stored
 * session configuration and persists it. The sums stop at INT64_MAX instead of wrapping, both here
 * and in the fallback that sets the counters one by one.
 */
#include "agent/ios-core/Communication/URLSession/session_communication_metrics_delegate.h"

#include <utility>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Contracts/session_config_store_protocol.h"
#include "agent/ios-core/Persistence/ItemStore/SessionConfig/session_config.h"

namespace qvx {

namespace {
std::int64_t plus(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  // Meant for byte counts, which are not negative: INT64_MAX - 1 plus 5 gives INT64_MAX.
  return __builtin_add_overflow(a, b, &sum) ? INT64_MAX : sum;
}
}  // namespace

SessionCommunicationMetricsDelegate::SessionCommunicationMetricsDelegate(
    std::shared_ptr<SessionConfigStoreProtocol> sessionConfigStore,
    std::shared_ptr<LoggerProtocol> logger)
    : sessionConfigStore_(std::move(sessionConfigStore)), logger_(std::move(logger)) {}

void SessionCommunicationMetricsDelegate::didFinishCollecting(
    const platform::NSURLSessionTaskMetrics& metrics) {
  std::int64_t sent = 0;
  std::int64_t received = 0;
  // A task has one transaction for each request made on its behalf, so a followed redirect adds a
  // second. With 200 header and 1,000 body bytes, then 200 header bytes, sent ends at 1,400.
  for (const auto& transaction : metrics.transactionMetrics) {
    // Only the log line depends on this test; the bytes are added either way.
    if (!transaction.requestURL.empty() && !transaction.networkProtocolName.empty()) {
      logger_->info(LogCategory::communication, __FILE__, __LINE__,
                    transaction.requestURL + " is using: " + transaction.networkProtocolName);
    }
    sent = plus(sent, plus(transaction.countOfRequestHeaderBytesSent,
                           transaction.countOfRequestBodyBytesSent));
    received = plus(received, plus(transaction.countOfResponseHeaderBytesReceived,
                                   transaction.countOfResponseBodyBytesReceived));
  }
  logger_->all(LogCategory::communication, __FILE__, __LINE__,
               "Collected metrics for a beacon request: sent " + std::to_string(sent) +
                   " bytes, received " + std::to_string(received) + " bytes.");
  const auto config = sessionConfigStore_->getSessionConfig();
  // The concrete SessionConfig takes both amounts in one call; for another implementation the new
  // totals are worked out here.
  if (auto* own = dynamic_cast<SessionConfig*>(config.get())) {
    own->addBytes(sent, received);
  } else {
    config->setBytesSent(plus(config->bytesSent(), sent));
    config->setBytesReceived(plus(config->bytesReceived(), received));
  }
  sessionConfigStore_->persist();
}

}  // namespace qvx

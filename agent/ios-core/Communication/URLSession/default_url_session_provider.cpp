/*
 * Holds the URL session that requests go out on and lets it be replaced while the agent runs. The
 * read and the write of the pointer both pass through queue_, which keeps it consistent between
 * threads. The Objective-C setter turns nil away and then joins the ordinary setter.
 */
#include "agent/ios-core/Communication/URLSession/default_url_session_provider.h"

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "platform/foundation/url/url_session.h"

namespace qvx {

DefaultURLSessionProvider::DefaultURLSessionProvider(Dispatching queue,
                                                     std::shared_ptr<LoggerProtocol> logger)
    : internalSession_(platform::NSURLSession::sharedSession()),
      queue_(std::move(queue)),
      logger_(std::move(logger)) {}

std::shared_ptr<platform::NSURLSession> DefaultURLSessionProvider::session() const {
  // Hands out a shared_ptr copy, so the caller's session stays alive even when it is replaced
  // right afterwards.
  return queue_.syncReturning([this] { return internalSession_; });
}

void DefaultURLSessionProvider::setSession(std::shared_ptr<platform::NSURLSession> session) {
  queue_.sync([&] {
    internalSession_ = std::move(session);
    // Unlike setSessionObjc(), this setter stores a null session too, and logs it as "nil".
    logger_->info(LogCategory::communication, __FILE__, __LINE__,
                  "URLSession has been updated: " +
                      (internalSession_ ? internalSession_->debugDescription() : "nil"));
  });
}

void DefaultURLSessionProvider::setSessionObjc(std::shared_ptr<platform::NSURLSession> newSession) {
  if (!newSession) {
    logger_->warning(LogCategory::communication, __FILE__, __LINE__, "newSession is nil");
    return;
  }
  setSession(std::move(newSession));
}

}  // namespace qvx

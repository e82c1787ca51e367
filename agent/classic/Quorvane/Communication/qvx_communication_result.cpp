/*
 * Builds, guards and prints the outcome object that a request's completion fills and the waiting
 * thread reads. The factories give a plain success, a plain failure, or a verdict drawn from an
 * answer and its error. The macro-generated getters and setters each take the object's lock for a
 * single field, so several calls in a row are not one atomic step. The description, in contrast,
 * holds the lock across all fields and prints one consistent state.
 */
#include "agent/classic/Quorvane/Communication/qvx_communication_result.h"

#include "platform/foundation/values/format.h"

namespace qvx {

std::shared_ptr<QVXCommunicationResult> QVXCommunicationResult::allGood() {
  auto result = std::make_shared<QVXCommunicationResult>();
  result->setSuccess(true);
  return result;
}

std::shared_ptr<QVXCommunicationResult> QVXCommunicationResult::allBad() {
  return std::make_shared<QVXCommunicationResult>();
}

std::shared_ptr<QVXCommunicationResult> QVXCommunicationResult::initResultWithResponse(
    platform::NSHTTPURLResponseRef response, std::optional<platform::NSError> error,
    bool inferSuccess) {
  auto result = std::make_shared<QVXCommunicationResult>();
  result->setSuccess(!error);
  // An error settles the verdict by itself, and without a response the lack of an error counts as
  // success. With inference, 204 gives success, 302 gives neither success nor commError, and 503
  // gives commError without success.
  if (!error && inferSuccess && response) {
    const int code = response->statusCode();
    result->setSuccess(code >= 200 && code <= 299);
    result->setCommError(code >= 400);
  }
  result->setResponse(std::move(response));
  result->setError(std::move(error));
  return result;
}

#define QVX_RESULT_FIELD(Type, getter, setter, field)     \
  Type QVXCommunicationResult::getter() const {           \
    std::lock_guard guard(lock_);                         \
    return field;                                         \
  }                                                       \
  void QVXCommunicationResult::setter(Type value) {       \
    std::lock_guard guard(lock_);                         \
    field = std::move(value);                             \
  }
QVX_RESULT_FIELD(bool, success, setSuccess, success_)
QVX_RESULT_FIELD(bool, commError, setCommError, commError_)
QVX_RESULT_FIELD(int32_t, statusCode, setStatusCode, statusCode_)
QVX_RESULT_FIELD(std::optional<platform::NSError>, error, setError, error_)
QVX_RESULT_FIELD(platform::NSHTTPURLResponseRef, response, setResponse, response_)
#undef QVX_RESULT_FIELD

std::vector<std::string> QVXCommunicationResult::keyPaths() {
  return {"success", "commError", "statusCode", "error", "response"};
}

std::string QVXCommunicationResult::descriptionForKeyPaths() const {
  // The fields are read directly because this mutex is not recursive: calling a getter while
  // holding it would lock it twice.
  std::lock_guard guard(lock_);
  const std::string error = error_ ? error_->description() : "(null)";
  const std::string response =
      response_ ? platform::format("<NSHTTPURLResponse> %@ status %d", response_->url().absoluteString(),
                                   response_->statusCode())
                : "(null)";
  std::string out = "\nClass name: QVXCommunicationResult\n";
  out += platform::format("%@: %@\n", std::string("success"), success_ ? 1 : 0);
  out += platform::format("%@: %@\n", std::string("commError"), commError_ ? 1 : 0);
  out += platform::format("%@: %@\n", std::string("statusCode"), statusCode_);
  out += platform::format("%@: %@\n", std::string("error"), error);
  out += platform::format("%@: %@\n", std::string("response"), response);
  return out;
}

QVXDefaultValues& QVXDefaultValues::sharedInstance() {
  static QVXDefaultValues& values = *new QVXDefaultValues;
  return values;
}

}  // namespace qvx

#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <utility>

#include "agent/classic/Quorvane/Startup/qvx_session_info.h"

namespace qvx {

// Directive codes of the communication thread that the classic store sends.
enum QVXDirective : int32_t {
  QVXDirectiveSendMetrics = 7,
  QVXDirectivePurgeSessionData = 10,
};

// One instruction for the communication thread: a code, the session it concerns and an
// associated object (for SendMetrics: the session record and the measurements to send). The
// communication thread itself reads and runs them.
class QVXInternalDirective {
 public:
  QVXInternalDirective(int32_t directive,
                       std::shared_ptr<QVXSessionIdentificationProtocol> sessionIdentification,
                       std::any associatedObject = {})
      : directive_(directive),
        sessionIdentification_(std::move(sessionIdentification)),
        associatedObject_(std::move(associatedObject)) {}

  static std::shared_ptr<QVXInternalDirective> initWithDirective(
      int32_t directive, std::shared_ptr<QVXSessionIdentificationProtocol> session,
      std::any associatedObject = {}) {
    return std::make_shared<QVXInternalDirective>(directive, std::move(session),
                                                  std::move(associatedObject));
  }

  int32_t directive() const { return directive_; }
  const std::shared_ptr<QVXSessionIdentificationProtocol>& sessionIdentification() const {
    return sessionIdentification_;
  }
  const std::any& associatedObject() const { return associatedObject_; }

 private:
  int32_t directive_;
  std::shared_ptr<QVXSessionIdentificationProtocol> sessionIdentification_;
  std::any associatedObject_;
};

}  // namespace qvx

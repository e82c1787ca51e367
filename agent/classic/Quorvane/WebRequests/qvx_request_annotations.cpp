/*
 * Defines the keys under which request annotations are attached and the immutable box that carries
 * each value.
 */
#include "agent/classic/Quorvane/WebRequests/qvx_request_annotations.h"

namespace qvx::request_annotations {

// Only the address of a key counts, not its content, so each key must stay a separate variable
// with one definition.
const char requestIdKey = 0;
const char threadIdKey = 0;
const char parentTagIdKey = 0;
const char filterIdKey = 0;
const char sessionInfoKey = 0;
const char markerKey = 0;
const char leftKey = 0;
const char domainNameKey = 0;
const char startTimeKey = 0;
const char bytesSentKey = 0;
const char bytesReceivedKey = 0;
const char statusCodeKey = 0;

QVX_DEFINE_CLASS(QVXAnnotationValue, "QVXAnnotationValue", platform::NSObject) { (void)builder; }

std::shared_ptr<QVXAnnotationValue> QVXAnnotationValue::make(std::any value) {
  auto box = platform::alloc<QVXAnnotationValue>();
  box->value_ = std::move(value);
  return box;
}

}  // namespace qvx::request_annotations

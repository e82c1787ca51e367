#pragma once

#include <any>
#include <initializer_list>
#include <optional>
#include <utility>

#include "platform/runtime/associated_objects.h"
#include "platform/runtime/ns_object.h"

namespace qvx {

// The values the web request hooks attach to request and connection objects, each under its own
// key as an associated object with strong, atomic retention (the marker is held without
// retention). Absent means not set.
namespace request_annotations {

extern const char requestIdKey;      // uint32_t: request id of the tag
extern const char threadIdKey;       // int64_t: mach id of the tagging thread
extern const char parentTagIdKey;    // int64_t: tag id of the enclosing action; makes it measured
extern const char filterIdKey;       // int32_t: 0, or 4 when the URL is filtered
extern const char sessionInfoKey;    // std::shared_ptr<QVXSessionInfo>
extern const char markerKey;         // the universal marker: an outer hook is calling the platform
extern const char leftKey;           // std::string "": reported
extern const char domainNameKey;     // std::string
extern const char startTimeKey;      // platform::Date
extern const char bytesSentKey;      // std::shared_ptr<QVXURLRequestMetrics>
extern const char bytesReceivedKey;  // std::shared_ptr<QVXURLRequestMetrics>
extern const char statusCodeKey;     // int64_t

// The runtime object that carries one annotation value.
class QVXAnnotationValue : public platform::NSObject {
  QVX_OBJECT(QVXAnnotationValue)
 public:
  static std::shared_ptr<QVXAnnotationValue> make(std::any value);
  const std::any& value() const { return value_; }

 protected:
  QVXAnnotationValue() = default;

 private:
  std::any value_;
};

template <class T>
std::optional<T> get(const platform::Id& object, const char& key) {
  const auto box = std::dynamic_pointer_cast<QVXAnnotationValue>(
      platform::objc_getAssociatedObject(object, &key));
  if (!box) return std::nullopt;
  if (const T* value = std::any_cast<T>(&box->value())) return *value;
  return std::nullopt;
}

inline bool has(const platform::Id& object, const char& key) {
  return platform::objc_getAssociatedObject(object, &key) != nullptr;
}

// None removes the annotation.
template <class T>
void set(const platform::Id& object, const char& key, const std::optional<T>& value) {
  platform::objc_setAssociatedObject(object, &key,
                                     value ? platform::Id(QVXAnnotationValue::make(*value))
                                           : platform::Id(),
                                     platform::OBJC_ASSOCIATION_RETAIN);
}

// The box that carries `value`; none for none.
template <class T>
platform::Id box(const std::optional<T>& value) {
  return value ? platform::Id(QVXAnnotationValue::make(*value)) : platform::Id();
}

// Attaches boxes (none removes the key) under several keys in one step; boxes never change, so
// objects carrying the same value may share one.
inline void setBoxes(const platform::Id& object,
                     std::initializer_list<platform::rt::AssociatedValue> boxes) {
  platform::rt::setAssociatedObjects(object.get(), boxes, platform::OBJC_ASSOCIATION_RETAIN);
}

inline void remove(const platform::Id& object, const char& key) {
  platform::objc_setAssociatedObject(object, &key, nullptr, platform::OBJC_ASSOCIATION_RETAIN);
}

}  // namespace request_annotations
}  // namespace qvx

/*
 * Reads the type-erased objects that travel with queue jobs. A single typed lookup underlies the
 * helpers that name an object, describe it for the log or extract its number, and they tell types
 * apart by trying one after another. Two further helpers build and compare session identities.
 */
#pragma once

// The objects of the classic store's job queue as its manager's files read them.

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Communication/qvx_db_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "platform/foundation/values/format.h"

namespace qvx::db_queue {

using SessionPtr = std::shared_ptr<QVXSessionInfo>;
using MeasurementPtr = std::shared_ptr<QVXMeasurement>;

// The pointer form of any_cast gives null on an empty object or another type instead of throwing.
// The type must match exactly, without conversions. The result points into the given object and is
// valid no longer than its content.
template <class T>
inline const T* objectAs(const std::any& object) {
  return std::any_cast<T>(&object);
}

// The class name a job's object is logged with.
inline std::string classNameOf(const std::any& object) {
  if (!object.has_value()) return "nil";
  if (objectAs<SessionPtr>(object)) return "QVXSessionInfo";
  if (objectAs<MeasurementPtr>(object)) return "QVXMeasurement";
  if (objectAs<QVXMeasurementList>(object)) return "NSArray";
  if (objectAs<std::shared_ptr<QVXDBQueueCrashInfo>>(object)) return "QVXDBQueueCrashInfo";
  // Whatever matched none of the types above is taken for a number, without a check.
  return "NSNumber";
}

inline std::string describeObject(const std::any& object) {
  // The stored pointer is dereferenced, so a session or measurement put in a job must not be null.
  if (const auto* session = objectAs<SessionPtr>(object)) return platform::format("%@", *session);
  if (const auto* measurement = objectAs<MeasurementPtr>(object)) {
    return platform::format("%@", *measurement);
  }
  if (const auto* list = objectAs<QVXMeasurementList>(object)) {
    return platform::format("%tu measurements", list->size());
  }
  return classNameOf(object);
}

// The integer of a number object (category 9).
inline std::optional<uint64_t> numberOf(const std::any& object) {
  // Each integer type needs its own attempt because the lookup does not convert. Signed values
  // wrap when negative: -1 becomes 18446744073709551615. Other types, such as bool or double, give
  // no number.
  if (const auto* v = objectAs<unsigned long>(object)) return *v;
  if (const auto* v = objectAs<unsigned long long>(object)) return *v;
  if (const auto* v = objectAs<long>(object)) return static_cast<uint64_t>(*v);
  if (const auto* v = objectAs<long long>(object)) return static_cast<uint64_t>(*v);
  if (const auto* v = objectAs<int>(object)) return static_cast<uint64_t>(*v);
  if (const auto* v = objectAs<unsigned>(object)) return *v;
  return std::nullopt;
}

// A measurement without a visitor id gets 0, the same fallback the preprocessor uses for its
// identities.
inline std::shared_ptr<QVXSessionIdentification> identityOf(const QVXMeasurement& measurement) {
  return std::make_shared<QVXSessionIdentification>(
      measurement.visitorId().value_or(0), measurement.sessionId(), measurement.sessionSequence());
}

inline bool sameSession(const QVXSessionIdentificationProtocol& a,
                        const QVXSessionIdentificationProtocol& b) {
  return a.sessionId() == b.sessionId() && a.sessionSequence() == b.sessionSequence() &&
         a.visitorId() == b.visitorId();
}

}  // namespace qvx::db_queue

/*
 * Implements the chainable builders and the number conversions they share. Each call converts its
 * argument where needed, forwards it to the wrapped data object, stores the object that comes back
 * and returns the builder itself. The wrapped pointer is used without a check, so it must not be
 * null.
 */
#include "agent/classic/Quorvane/Actions/qvx_event_builders.h"

namespace qvx {

using platform::Value;

int64_t QVXBuilderInt64Value(const Value& number) {
  // Booleans are settled first, so true counts as 1 whatever the numeric accessors would say about
  // it.
  if (const auto flag = number.asBool()) return *flag ? 1 : 0;
  // Catches only values that fit unsigned but not signed 64 bits: 18446744073709551615 passes as
  // -1.
  if (const auto whole = number.asUInt64(); whole && !number.asInt64()) {
    return static_cast<int64_t>(*whole);  // above INT64_MAX: the same 64 bits
  }
  return platform::int64Value(number).value_or(0);
}

int32_t QVXBuilderInt32Value(const Value& number) {
  // Going through the unsigned type keeps the value modulo 2^32: 4294967496 becomes 200.
  return static_cast<int32_t>(static_cast<uint32_t>(QVXBuilderInt64Value(number)));
}

namespace {
double wholeDuration(const Value& duration) {
  // The detour through an integer drops the fraction before the value becomes a double again.
  // Whole values beyond 2^53 may be rounded by that last step.
  return static_cast<double>(QVXBuilderInt64Value(duration));
}
}  // namespace

QVXEventData& QVXEventData::withDuration(const Value& duration) {
  // The answered object replaces the held one, so read `data` after the last call rather than
  // keeping an earlier pointer.
  data = data->withDuration(wholeDuration(duration));
  return *this;
}

QVXEventData& QVXEventData::addEventProperty(const std::optional<std::string>& key,
                                             const Value& value) {
  data = data->addEventProperty(key, value);
  return *this;
}

QVXExceptionEventData& QVXExceptionEventData::addEventProperty(
    const std::optional<std::string>& key, const Value& value) {
  data = data->addEventProperty(key, value);
  return *this;
}

QVXSessionPropertyEventData& QVXSessionPropertyEventData::addSessionProperty(
    const std::optional<std::string>& key, const Value& value) {
  // Session properties take the same core call as event properties; the type of the wrapped object
  // makes the difference.
  data = data->addEventProperty(key, value);
  return *this;
}

QVXHttpRequestEventData& QVXHttpRequestEventData::withStatusCode(const Value& statusCode) {
  data = data->withStatusCode(QVXBuilderInt32Value(statusCode));
  return *this;
}

QVXHttpRequestEventData& QVXHttpRequestEventData::withReasonPhrase(const std::string& phrase) {
  data = data->withPhrase(phrase);
  return *this;
}

QVXHttpRequestEventData& QVXHttpRequestEventData::withDuration(const Value& duration) {
  data = data->withDuration(wholeDuration(duration));
  return *this;
}

QVXHttpRequestEventData& QVXHttpRequestEventData::withError(
    std::shared_ptr<const WebRequestError> error) {
  // The builder gives up its share of the error here and keeps no reference.
  data = data->withError(std::move(error));
  return *this;
}

QVXHttpRequestEventData& QVXHttpRequestEventData::withBytesSent(const Value& bytes) {
  data = data->withBytesSent(QVXBuilderInt64Value(bytes));
  return *this;
}

QVXHttpRequestEventData& QVXHttpRequestEventData::withBytesReceived(const Value& bytes) {
  data = data->withBytesReceived(QVXBuilderInt64Value(bytes));
  return *this;
}

QVXHttpRequestEventData& QVXHttpRequestEventData::withTraceparentHeader(
    const std::string& traceparent) {
  data = data->withTraceparentHeader(traceparent);
  return *this;
}

QVXHttpRequestEventData& QVXHttpRequestEventData::addEventProperty(
    const std::optional<std::string>& key, const Value& value) {
  data = data->addEventProperty(key, value);
  return *this;
}

}  // namespace qvx

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/ios-core/Configuration/configuration_coding.h"
#include "agent/ios-core/Configuration/configuration_error.h"
#include "platform/foundation/values/value.h"

namespace qvx {

// A whole configuration document of either protocol version. Each version also offers, as static
// members, sanitizedFrom(data, option), from(data) and basicResponse(), and withDynamicConfig(from)
// for a document of its own version.
class BeaconResponse {
 public:
  virtual ~BeaconResponse() = default;

  // The encoded document as a dictionary; nothing when it cannot be encoded.
  virtual std::optional<platform::ValueDict> asDictionary() const = 0;
  // The document carries all of its parts, not only the dynamic one.
  virtual bool isFullConfig() const = 0;
  // The document's time stamp: "timestamp" of a version 3 document, "revision" of a version 4 one.
  virtual std::optional<double> timestampValue() const = 0;
  // The application that the document belongs to.
  virtual std::optional<std::string> appId() const = 0;
  virtual bool isV4() const = 0;
  // For log lines: the type and the encoded document.
  virtual std::string description() const = 0;
  virtual std::unique_ptr<BeaconResponse> clone() const = 0;

 protected:
  BeaconResponse() = default;
  BeaconResponse(const BeaconResponse&) = default;
  BeaconResponse& operator=(const BeaconResponse&) = default;
};

namespace beacon_response_detail {
// The dictionary form of an encoded document: written as JSON and read back.
std::optional<platform::ValueDict> dictionaryOf(const platform::Value& encoded);
// "<type>(<dictionary>)".
std::string describe(std::string_view type, const platform::Value& encoded);
// Parses the bytes: the top level must be an object or an array.
ConfigurationResult<platform::Value> parse(std::string_view data);
// Writes the sanitised object as JSON and parses it again, for decoding.
ConfigurationResult<platform::Value> roundTrip(const platform::ValueDict& sanitized);

inline std::string_view textOf(const platform::Bytes& data) {
  return std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
}

// Parse, sanitise, write as JSON, decode: the first error ends the call and is passed on.
template <class Document, class Sanitize>
ConfigurationResult<Document> sanitizedDocument(std::string_view data, Sanitize&& sanitize) {
  auto parsed = parse(data);
  if (!parsed) return parsed.error();
  auto sanitized = sanitize(parsed.value());
  if (!sanitized) return sanitized.error();
  auto written = roundTrip(sanitized.value());
  if (!written) return written.error();
  return decodeConfiguration<Document>(written.value());
}

// Parse and decode, without sanitising.
template <class Document>
ConfigurationResult<Document> plainDocument(std::string_view data) {
  auto parsed = parse(data);
  if (!parsed) return parsed.error();
  return decodeConfiguration<Document>(parsed.value());
}
}  // namespace beacon_response_detail

}  // namespace qvx

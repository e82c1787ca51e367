#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvx {

// The request tag ("x-quorvane" header value) of a web request: nine fields joined by "_",
// "MT_<version>_<server id>_<visitor id>_<session id>-<sequence>_<application id>_<parent tag id>
// _<thread id>_<request id>". The application id is percent-encoded with "_" encoded as well, so
// that every tag splits into exactly nine fields.
struct QVXRequestTag {
  static constexpr int32_t kProtocolVersion = 3;
  static constexpr std::size_t kFieldCount = 9;

  int32_t protocolVersion = kProtocolVersion;
  int64_t serverId = 0;
  uint64_t visitorId = 0;
  uint32_t sessionId = 0;
  int32_t sessionSequence = 0;
  std::string applicationId;
  int64_t parentTagId = 0;
  int64_t threadId = 0;
  uint32_t requestId = 0;

  std::string text() const;
  // The fields of a tag; none unless it has exactly nine. Numbers are read as the platform reads
  // the leading digits of a text (0 when there are none), the session field up to its "-".
  static std::optional<QVXRequestTag> parse(std::string_view text);
  bool operator==(const QVXRequestTag&) const = default;
};

// The application id as the tag carries it.
std::string QVXRequestTagEncodeApplicationId(std::string_view applicationId);

// The tag's text with `applicationIdField` as its sixth field, printed as it is.
std::string QVXRequestTagText(const QVXRequestTag& tag, std::string_view applicationIdField);

}  // namespace qvx

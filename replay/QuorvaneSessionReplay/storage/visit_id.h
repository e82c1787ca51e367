#pragma once

#include <cstdint>
#include <string>

namespace qvx::replay {

// One visit of the agent: visitor, session and the session's sequence number (its split count).
struct VisitId {
  std::string visitorId;
  std::int64_t sessionId = 0;
  std::int64_t sessionSeq = 0;

  friend bool operator==(const VisitId&, const VisitId&) = default;

  // The session's text form: the session id in decimal, then "-" and the sequence number when the
  // sequence is 0 or more ("7-3"; "7" for -1).
  static std::string makeVisitId(std::int64_t sessionId, std::int64_t sessionSeq) {
    std::string text = std::to_string(sessionId);
    if (sessionSeq >= 0) text += "-" + std::to_string(sessionSeq);
    return text;
  }
};

}  // namespace qvx::replay

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qvx::replay {

// One visit of the agent: visitor, session and the session's sequence number (its split count;
// negative when the visit has none).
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

  struct ParsedSessionId {
    std::int64_t sessionId = 0;
    std::int64_t sessionSeq = -1;
    friend bool operator==(const ParsedSessionId&, const ParsedSessionId&) = default;
  };
  // Reads a session text back: the pieces between "-"; the first must be digits with an optional
  // "+" that fit 64 bits, the second is the sequence number when it is such a number too (else
  // -1), later pieces are ignored. Throws MapperError::invalidSessionId (a ReplayError) when the
  // first piece is not a number, so a negative session number does not read back.
  static ParsedSessionId parseSessionId(std::string_view text);

  // The value as its log lines name it: VisitId(visitorId: "8842", sessionId: 7, sessionSeq: -1).
  std::string description() const {
    return "VisitId(visitorId: \"" + visitorId + "\", sessionId: " + std::to_string(sessionId) +
           ", sessionSeq: " + std::to_string(sessionSeq) + ")";
  }

  // The visit's text in log lines and rows: visitor id, "_", the session text.
  std::string visitText() const { return visitorId + "_" + makeVisitId(sessionId, sessionSeq); }
};

}  // namespace qvx::replay

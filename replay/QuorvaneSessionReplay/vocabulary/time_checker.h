#pragma once

namespace qvx::replay {

// The clock check the current-session upload is handed, one per run. The upload does not consult
// it; it has no members.
class TimeCheckerProtocol {
 public:
  virtual ~TimeCheckerProtocol() = default;
};

class TimeChecker final : public TimeCheckerProtocol {};

}  // namespace qvx::replay

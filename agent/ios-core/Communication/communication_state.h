#pragma once

namespace qvx {

// Where the event pipeline's sending stands; also the retry manager's verdict on a failure
// (idle: try again later; deactivated: stop for two hours).
enum class CommunicationState : int {
  idle = 0,
  inProgress = 1,
  deactivated = 2,
};

}  // namespace qvx

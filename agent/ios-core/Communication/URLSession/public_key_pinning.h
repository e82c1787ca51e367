#pragma once

#include <functional>
#include <optional>

#include "platform/foundation/url/url_session.h"

namespace qvx {

// The public-key pins of the agent's own requests to its monitoring server, for every road that
// sends them. The classic core owns the pin set and the one check of it; it installs the check
// here before it starts the core module, so the check is in place before any request can go out.
// The event requests (their task delegate, whichever session sends them) and the replay uploads
// (their session's delegate, through the agent's port) ask it at every server-trust challenge, as
// the classic transport does; without a configured pin each road answers the challenge as it
// always has.
class PublicKeyPinning {
 public:
  // The check's verdict on a server-trust challenge: use the credential of the presented trust,
  // or cancel the challenge; none when no pin is configured.
  using Check = std::function<std::optional<platform::NSURLSessionAuthChallengeDisposition>(
      const platform::NSURLAuthenticationChallenge& challenge)>;

  // Replaces the check; an empty one removes it. Safe from any thread.
  static void install(Check check);

  // For a server-trust challenge that the installed check has a verdict on: calls `completion`
  // with it, once and synchronously, and returns true. Otherwise (another method, no check, no
  // pin) calls nothing and returns false, and the caller answers as it does without pins.
  static bool answerChallenge(const platform::NSURLAuthenticationChallengeRef& challenge,
                              const platform::NSURLSessionChallengeCompletion& completion);
};

}  // namespace qvx

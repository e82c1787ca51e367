/*
 * Keeps one process-wide check for server-trust challenges and turns its verdict into the answer
 * to a challenge. install() swaps the check under a lock; answerChallenge() copies the pointer
 * under the same lock, then runs check and completion outside it.
 */
#include "agent/ios-core/Communication/URLSession/public_key_pinning.h"

#include <memory>
#include <mutex>
#include <utility>

namespace qvx {

namespace {

struct InstalledCheck {
  std::mutex lock;
  std::shared_ptr<const PublicKeyPinning::Check> check;
};

InstalledCheck& installedCheck() {
  static InstalledCheck& installed = *new InstalledCheck;  // lives for the process
  return installed;
}

}  // namespace

void PublicKeyPinning::install(Check check) {
  // An empty function becomes a null pointer, which answerChallenge() reads as "no check".
  auto made = check ? std::make_shared<const Check>(std::move(check)) : nullptr;
  auto& installed = installedCheck();
  std::lock_guard guard(installed.lock);
  installed.check = std::move(made);
}

bool PublicKeyPinning::answerChallenge(const platform::NSURLAuthenticationChallengeRef& challenge,
                                       const platform::NSURLSessionChallengeCompletion& completion) {
  if (!challenge || !completion ||
      challenge->protectionSpace.authenticationMethod !=
          platform::NSURLAuthenticationMethodServerTrust ||
      !challenge->protectionSpace.serverTrust) {
    return false;
  }
  // The copy keeps the check alive if install() replaces it meanwhile, and a slow check does not
  // hold up other challenges.
  std::shared_ptr<const Check> check;
  {
    auto& installed = installedCheck();
    std::lock_guard guard(installed.lock);
    check = installed.check;
  }
  if (!check) return false;
  const auto verdict = (*check)(*challenge);
  if (!verdict) return false;
  if (*verdict == platform::NSURLSessionAuthChallengeDisposition::useCredential) {
    completion(*verdict,
               platform::NSURLCredential::credentialForTrust(challenge->protectionSpace.serverTrust));
  } else {
    // A verdict other than useCredential ends here, so even performDefaultHandling cancels.
    completion(platform::NSURLSessionAuthChallengeDisposition::cancelAuthenticationChallenge,
               nullptr);
  }
  return true;
}

}  // namespace qvx

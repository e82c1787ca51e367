#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/url/url_session.h"
#include "platform/security/sec_certificate.h"

namespace qvx {

class QVXGlobals;

// Answers the TLS server-trust challenges of the classic URL session: trust (QVXAllowAnyCert, a
// matching public-key pin, or the custom server certificate as an extra anchor), cancel (a
// failed check), or the platform's default handling (nothing configured, other methods). Its pin
// check is also the one that the event requests and the replay uploads ask (the boot installs
// it as the core module's PublicKeyPinning check).
class QVXCertManager {
 public:
  // The process's one manager; made once, it removes any key left under its key-store tag.
  static QVXCertManager& instance();
  // A manager over the given shared state (tests).
  explicit QVXCertManager(std::shared_ptr<QVXGlobals> globals = nullptr);

  // Calls `completion` exactly once, synchronously.
  void handleChallenge(const platform::NSURLAuthenticationChallengeRef& challenge,
                       const platform::NSURLSessionChallengeCompletion& completion);

  // With pins configured, the pin check of a server-trust challenge: use the credential (a pin
  // matches) or cancel, with its log lines; none without pins.
  std::optional<platform::NSURLSessionAuthChallengeDisposition> publicKeyPinVerdict(
      const platform::NSURLAuthenticationChallenge& challenge);
  bool beaconIsPublicKeyPinned() const;
  bool beaconCertPinned() const;
  // The trust is valid for the host and some certificate of its chain matches a pin.
  bool checkPublicKey(const platform::NSURLAuthenticationChallenge& challenge);
  // The trust is valid with the custom certificate as an extra anchor (or allowAnyCert).
  bool installClientCert(const platform::NSURLAuthenticationChallenge& challenge);
  // SHA-256 over the key type's SubjectPublicKeyInfo header and the raw key bytes (cached).
  std::optional<platform::Bytes> hashSubjectPublicKeyInfoFromCertificate(
      const platform::SecCertificateRef& certificate, int publicKeyAlgorithm);
  // The raw public key bytes, exported through the key store; none on a key-store error.
  std::optional<platform::Bytes> getPublicKeyDataFromCertificate(
      const platform::SecCertificateRef& certificate);

 private:
  std::shared_ptr<QVXGlobals> globals() const;
  bool allowAnyCert() const;

  std::shared_ptr<QVXGlobals> globals_;
  std::shared_ptr<platform::DispatchQueue> keychainQueue_;
  mutable std::recursive_mutex lock_;
  // Key type -> (certificate DER bytes as text -> digest).
  std::map<int, std::map<std::string, platform::Bytes>> certCache_;
};

}  // namespace qvx

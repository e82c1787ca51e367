#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/security/sec_certificate.h"

namespace platform {

using OSStatus = std::int32_t;
inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;

// A trust policy: the TLS-server policy for a host name (SecPolicyCreateSSL) or the basic X.509
// policy (SecPolicyCreateBasicX509).
struct SecPolicy {
  enum class Kind { sslServer, basicX509 };
  Kind kind = Kind::basicX509;
  std::optional<std::string> host;  // sslServer only; none: no host check
};
using SecPolicyRef = std::shared_ptr<const SecPolicy>;
SecPolicyRef SecPolicyCreateSSL(bool server, std::optional<std::string> host);
SecPolicyRef SecPolicyCreateBasicX509();

enum class SecTrustResultType {
  invalid = 0,
  proceed = 1,
  deny = 3,
  unspecified = 4,
  recoverableTrustFailure = 5,
  fatalTrustFailure = 6,
  otherError = 7,
};

// Why an evaluation failed (none after a success).
enum class SecTrustFailure { none, untrusted, hostMismatch, expired, notYetValid, other };

// The device's trusted roots: the host's CA bundle plus the roots tests add.
void SecTrustAddTestAnchor(const SecCertificateRef& root);
void SecTrustRemoveTestAnchors();
std::vector<SecCertificateRef> SecTrustDeviceAnchors();

// A trust: certificates to evaluate (the first is the one to trust), policies and anchors.
// Evaluation builds the chain at the platform clock's wall time; the TLS-server policy checks the
// host against the leaf's alternative names only (DNS names, or IP addresses for an address).
class SecTrust {
 public:
  // SecTrustCreateWithCertificates: errSecParam for an empty list.
  static OSStatus create(std::vector<SecCertificateRef> certificates, SecPolicyRef policy,
                         std::shared_ptr<SecTrust>* trust);

  void setPolicies(SecPolicyRef policy);
  SecPolicyRef policy() const;
  // Sets the anchors and, as on the platform, makes them the only ones trusted.
  OSStatus setAnchorCertificates(std::vector<SecCertificateRef> anchors);
  OSStatus setAnchorCertificatesOnly(bool only);

  // SecTrustEvaluate: errSecSuccess and the result (unspecified when trusted, recoverable trust
  // failure otherwise).
  OSStatus evaluate(SecTrustResultType* result);
  // SecTrustEvaluateWithError: true when trusted.
  bool evaluateWithError(std::string* error = nullptr);
  SecTrustFailure lastFailure() const;
  std::string lastFailureDescription() const;

  // The chain, leaf first: the evaluated chain after an evaluation, else the certificates given.
  std::size_t certificateCount() const;
  SecCertificateRef certificateAtIndex(std::size_t index) const;
  std::vector<SecCertificateRef> certificateChain() const;

 private:
  explicit SecTrust(std::vector<SecCertificateRef> certificates, SecPolicyRef policy);

  mutable std::mutex lock_;
  std::vector<SecCertificateRef> certificates_;
  std::vector<SecCertificateRef> chain_;
  SecPolicyRef policy_;
  std::vector<SecCertificateRef> anchors_;
  bool anchorsOnly_ = false;
  SecTrustFailure failure_ = SecTrustFailure::none;
  std::string failureText_;
};
using SecTrustRef = std::shared_ptr<SecTrust>;

}  // namespace platform

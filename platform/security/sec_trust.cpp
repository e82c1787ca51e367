/*
 * Evaluates certificate chains with OpenSSL against a chosen set of trusted roots. A SecTrust
 * holds the certificates, policy and anchors; evaluation builds a temporary store and context from
 * them, verifies the first certificate, and keeps the resulting chain and failure for the
 * accessors. Changing the policy or anchors drops the kept chain, so the accessors fall back to
 * the certificates given until the next evaluation. The device's roots live in a separate
 * process-wide object with its own lock, and the file bundle is read on first use.
 */
#include "platform/security/sec_trust.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cmath>

#include "platform/time/clock.h"

namespace platform {
namespace {

// The lock guards the other three fields. Roots from the file and roots added by tests are kept
// apart, so clearing the test roots leaves the bundle loaded.
struct DeviceAnchors {
  std::mutex lock;
  bool loaded = false;
  std::vector<SecCertificateRef> bundle;
  std::vector<SecCertificateRef> testRoots;
};

DeviceAnchors& deviceAnchors() {
  static auto* anchors = new DeviceAnchors();  // never freed: used until the process ends
  return *anchors;
}

// The caller must hold the anchors' lock.
void loadBundle(DeviceAnchors& anchors) {
  if (anchors.loaded) return;
  // Set before the file is opened, so when no file can be opened the bundle stays empty and later
  // calls do not try again.
  anchors.loaded = true;
  const char* path = X509_get_default_cert_file();
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) file = std::fopen("/etc/ssl/certs/ca-certificates.crt", "r");
  if (file == nullptr) return;
  while (X509* x509 = PEM_read_X509(file, nullptr, nullptr, nullptr)) {
    if (auto cert = SecCertificate::fromX509(x509)) anchors.bundle.push_back(std::move(cert));
    // The wrapper took a reference of its own, so the one from the PEM reader is released here
    // whether or not wrapping succeeded.
    X509_free(x509);
  }
  ERR_clear_error();  // the end of the file reads as an error
  std::fclose(file);
}

// Folds OpenSSL's verification codes into the few reasons callers tell apart. Missing issuers,
// unknown self-signed roots and bad signatures all become untrusted; a code not listed, such as a
// revoked certificate, becomes other.
SecTrustFailure failureOf(int error) {
  switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return SecTrustFailure::expired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return SecTrustFailure::notYetValid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return SecTrustFailure::hostMismatch;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_INVALID_CA:
      return SecTrustFailure::untrusted;
    default:
      return SecTrustFailure::other;
  }
}

}  // namespace

SecPolicyRef SecPolicyCreateSSL(bool server, std::optional<std::string> host) {
  auto policy = std::make_shared<SecPolicy>();
  // Without the server flag the host is still stored, but evaluation reads it only for the
  // sslServer kind.
  policy->kind = server ? SecPolicy::Kind::sslServer : SecPolicy::Kind::basicX509;
  policy->host = std::move(host);
  return policy;
}

SecPolicyRef SecPolicyCreateBasicX509() { return std::make_shared<SecPolicy>(); }

void SecTrustAddTestAnchor(const SecCertificateRef& root) {
  if (!root) return;
  auto& anchors = deviceAnchors();
  std::lock_guard guard(anchors.lock);
  anchors.testRoots.push_back(root);
}

void SecTrustRemoveTestAnchors() {
  auto& anchors = deviceAnchors();
  std::lock_guard guard(anchors.lock);
  anchors.testRoots.clear();
}

std::vector<SecCertificateRef> SecTrustDeviceAnchors() {
  auto& anchors = deviceAnchors();
  std::lock_guard guard(anchors.lock);
  loadBundle(anchors);
  // A copy is returned, so the caller can use the list after the lock is released.
  std::vector<SecCertificateRef> all = anchors.bundle;
  all.insert(all.end(), anchors.testRoots.begin(), anchors.testRoots.end());
  return all;
}

SecTrust::SecTrust(std::vector<SecCertificateRef> certificates, SecPolicyRef policy)
    : certificates_(std::move(certificates)), policy_(std::move(policy)) {}

OSStatus SecTrust::create(std::vector<SecCertificateRef> certificates, SecPolicyRef policy,
                          std::shared_ptr<SecTrust>* trust) {
  if (trust == nullptr || certificates.empty()) return errSecParam;
  // Evaluation dereferences each certificate without a check, so a null entry is refused here.
  for (const auto& cert : certificates) {
    if (!cert) return errSecParam;
  }
  // Here and in setPolicies a null policy becomes the basic one, so policy_ is never null when
  // evaluation reads it.
  if (!policy) policy = SecPolicyCreateBasicX509();
  trust->reset(new SecTrust(std::move(certificates), std::move(policy)));
  return errSecSuccess;
}

void SecTrust::setPolicies(SecPolicyRef policy) {
  std::lock_guard guard(lock_);
  policy_ = policy ? std::move(policy) : SecPolicyCreateBasicX509();
  // The old chain was built under the previous policy. The last failure and its text stay until
  // the next evaluation.
  chain_.clear();
}

SecPolicyRef SecTrust::policy() const {
  std::lock_guard guard(lock_);
  return policy_;
}

OSStatus SecTrust::setAnchorCertificates(std::vector<SecCertificateRef> anchors) {
  // Checked before anything is changed, so a refused list leaves the earlier anchors in force.
  for (const auto& cert : anchors) {
    if (!cert) return errSecParam;
  }
  std::lock_guard guard(lock_);
  anchors_ = std::move(anchors);
  // With an empty list this leaves no root to trust, so evaluation fails until anchors are set or
  // the device's are let in again.
  anchorsOnly_ = true;
  chain_.clear();
  return errSecSuccess;
}

OSStatus SecTrust::setAnchorCertificatesOnly(bool only) {
  std::lock_guard guard(lock_);
  // With false, anchors set earlier still count, alongside the device's.
  anchorsOnly_ = only;
  chain_.clear();
  return errSecSuccess;
}

// Does not take lock_, because evaluateWithError locks it and the mutex is not recursive. A failed
// verification is reported through the result, not the returned status.
OSStatus SecTrust::evaluate(SecTrustResultType* result) {
  if (result == nullptr) return errSecParam;
  *result = evaluateWithError() ? SecTrustResultType::unspecified
                                : SecTrustResultType::recoverableTrustFailure;
  return errSecSuccess;
}

bool SecTrust::evaluateWithError(std::string* error) {
  std::lock_guard guard(lock_);
  std::vector<SecCertificateRef> anchors = anchors_;
  if (!anchorsOnly_) {
    // Takes the device anchors' lock while lock_ is held. Code that holds the anchors' lock must
    // not call into a SecTrust, or the two could deadlock.
    auto device = SecTrustDeviceAnchors();
    anchors.insert(anchors.end(), device.begin(), device.end());
  }
  X509_STORE* store = X509_STORE_new();
  for (const auto& anchor : anchors) X509_STORE_add_cert(store, anchor->x509());
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  // Starts at 1 because certificate 0 is the one being verified. The others only help to build a
  // path and are not trusted for being supplied.
  for (std::size_t i = 1; i < certificates_.size(); ++i) {
    sk_X509_push(untrusted, certificates_[i]->x509());
  }
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, certificates_.front()->x509(), untrusted);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
  // Verification uses the platform clock instead of OpenSSL's own reading of the time. Whole
  // seconds are taken downwards: 99.7 becomes 99, and -0.5 becomes -1.
  X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(std::floor(wallTimeNow())));
  if (policy_->kind == SecPolicy::Kind::sslServer) {
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    if (policy_->host && !policy_->host->empty()) {
      // Keeps OpenSSL from falling back to the subject's common name when the certificate has no
      // DNS alternative names.
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
      // Succeeds only when the host parses as an IP address, which is then matched against the IP
      // alternative names. Other hosts are matched as DNS names.
      if (X509_VERIFY_PARAM_set1_ip_asc(param, policy_->host->c_str()) != 1) {
        X509_VERIFY_PARAM_set1_host(param, policy_->host->c_str(), policy_->host->size());
      }
    }
  }
  const bool trusted = X509_verify_cert(ctx) == 1;
  const int code = X509_STORE_CTX_get_error(ctx);
  chain_.clear();
  // The context owns this chain, so its certificates are wrapped, each with its own reference,
  // before the context is freed.
  if (STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx)) {
    for (int i = 0; i < sk_X509_num(chain); ++i) {
      chain_.push_back(SecCertificate::fromX509(sk_X509_value(chain, i)));
    }
  }
  if (chain_.empty()) chain_ = certificates_;
  // Both fields are written on success too, so a failure from an earlier evaluation does not
  // linger.
  failure_ = trusted ? SecTrustFailure::none : failureOf(code);
  failureText_ = trusted ? std::string() : X509_verify_cert_error_string(code);
  // The context refers to the store and the untrusted stack, so it goes first. The stack took no
  // references, so only the stack itself is freed; certificates_ still owns its elements.
  X509_STORE_CTX_free(ctx);
  sk_X509_free(untrusted);
  X509_STORE_free(store);
  // Verification can leave entries in the thread's OpenSSL error queue, where a later, unrelated
  // call would find them.
  ERR_clear_error();
  if (error != nullptr) *error = failureText_;
  return trusted;
}

SecTrustFailure SecTrust::lastFailure() const {
  std::lock_guard guard(lock_);
  return failure_;
}

std::string SecTrust::lastFailureDescription() const {
  std::lock_guard guard(lock_);
  return failureText_;
}

std::size_t SecTrust::certificateCount() const {
  std::lock_guard guard(lock_);
  // An empty chain_ means there is no current evaluation. The three chain accessors share this
  // rule, so count and index refer to the same list.
  return chain_.empty() ? certificates_.size() : chain_.size();
}

SecCertificateRef SecTrust::certificateAtIndex(std::size_t index) const {
  std::lock_guard guard(lock_);
  const auto& list = chain_.empty() ? certificates_ : chain_;
  return index < list.size() ? list[index] : nullptr;
}

std::vector<SecCertificateRef> SecTrust::certificateChain() const {
  std::lock_guard guard(lock_);
  return chain_.empty() ? certificates_ : chain_;
}

}  // namespace platform

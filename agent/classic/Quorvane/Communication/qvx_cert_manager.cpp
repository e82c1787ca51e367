/*
 * Answers the TLS server-trust challenges of URL sessions. A challenge meets the rules in a fixed
 * order: the setting that allows any certificate, then public key pins, then a pinned certificate,
 * and last the system's default handling; the first rule that applies settles it. Pin checks hash
 * the public key of each chain certificate, which is exported by way of a short-lived keychain
 * item. The hashes are cached under lock_, and the keychain work runs on keychainQueue_.
 */
#include "agent/classic/Quorvane/Communication/qvx_cert_manager.h"

#include <array>

#include "agent/classic/Quorvane/Communication/qvx_pin_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_agent_controller.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "platform/crypto/sha256.h"
#include "platform/security/sec_key.h"
#include "platform/security/sec_trust.h"

namespace qvx {
namespace {

using platform::NSURLSessionAuthChallengeDisposition;

// One fixed tag serves every export, so adding and deleting under it must not overlap between
// threads; keychainQueue_ sees to that.
constexpr const char* kKeychainTag = "keychainPublicKeyTag";

// The DER SubjectPublicKeyInfo prefixes of the four key types, by index. Never destroyed: a
// session's challenge may still be answered while the process exits.
const std::array<platform::Bytes, 4>& spkiHeaders() {
  // A pin's hashAlgoritmIdx() indexes this table, so reordering the entries would make existing
  // pins compare against the wrong hash.
  static const auto& headers = *new const std::array<platform::Bytes, 4>{
      platform::Bytes{0x30, 0x82, 0x01, 0x22, 0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                      0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00, 0x03, 0x82, 0x01, 0x0f, 0x00},
      platform::Bytes{0x30, 0x82, 0x02, 0x22, 0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                      0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00, 0x03, 0x82, 0x02, 0x0f, 0x00},
      platform::Bytes{0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
                      0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00},
      platform::Bytes{0x30, 0x76, 0x30, 0x10, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02,
                      0x01, 0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x22, 0x03, 0x62, 0x00},
  };
  return headers;
}

// On Apple's platforms "unspecified" means that the evaluation succeeded without an explicit user
// setting, so it counts like "proceed". Any other result, a recoverable failure included, is a
// refusal.
bool trusted(platform::SecTrustResultType result) {
  return result == platform::SecTrustResultType::proceed ||
         result == platform::SecTrustResultType::unspecified;
}

void useCredential(const platform::NSURLAuthenticationChallenge& challenge,
                   const platform::NSURLSessionChallengeCompletion& completion) {
  completion(NSURLSessionAuthChallengeDisposition::useCredential,
             platform::NSURLCredential::credentialForTrust(challenge.protectionSpace.serverTrust));
}

}  // namespace

// The static's initializer runs once even with concurrent first callers. It deletes any key item
// left under the tag before the manager is handed out, so the first export does not run into a
// leftover.
QVXCertManager& QVXCertManager::instance() {
  static QVXCertManager& manager = [] () -> QVXCertManager& {
    auto* made = new QVXCertManager;  // lives for the process
    made->keychainQueue_->sync([] { platform::SecItemDelete(kKeychainTag); });
    return *made;
  }();
  return manager;
}

QVXCertManager::QVXCertManager(std::shared_ptr<QVXGlobals> globals)
    : globals_(std::move(globals)), keychainQueue_(platform::DispatchQueue::make("keychainLock")) {}

// Without injected globals the shared instance is looked up at each call and not stored.
std::shared_ptr<QVXGlobals> QVXCertManager::globals() const {
  return globals_ ? globals_ : QVXGlobals::sharedInstance();
}

// With no agent controller the answer is false, and the normal checks apply.
bool QVXCertManager::allowAnyCert() const {
  const auto controller = globals()->agentController();
  return controller && controller->allowAnyCert();
}

// Each path calls the completion exactly once; a new branch must do the same, or the connection is
// left waiting or answered twice.
void QVXCertManager::handleChallenge(
    const platform::NSURLAuthenticationChallengeRef& challenge,
    const platform::NSURLSessionChallengeCompletion& completion) {
  QVXLog(All, communication, "handleChallenge:completionHandler: %@",
         challenge ? challenge->description() : std::string("(null)"));
  // Challenges of other kinds, such as a password request, and those without a trust object go
  // back to the system. Past this point serverTrust is not null, which the helpers rely on.
  if (!challenge || challenge->protectionSpace.authenticationMethod !=
                        platform::NSURLAuthenticationMethodServerTrust ||
      !challenge->protectionSpace.serverTrust) {
    completion(NSURLSessionAuthChallengeDisposition::performDefaultHandling, nullptr);
    return;
  }
  // Comes first, so neither pins nor a pinned certificate are looked at while the setting is on,
  // and the trust is accepted without evaluation.
  if (allowAnyCert()) {
    QVXLog(Warning, communication, "allow any certificates");
    // Pins outrank the pinned certificate: when both are configured, a failed pin check cancels
    // the challenge and the certificate is not consulted.
    useCredential(*challenge, completion);
  } else if (const auto verdict = publicKeyPinVerdict(*challenge)) {
    if (*verdict == NSURLSessionAuthChallengeDisposition::useCredential) {
      useCredential(*challenge, completion);
    } else {
      completion(NSURLSessionAuthChallengeDisposition::cancelAuthenticationChallenge, nullptr);
    }
  } else if (beaconCertPinned()) {
    QVXLog(Info, communication, "found pinned certificate, checking...");
    if (installClientCert(*challenge)) {
      QVXLog(All, communication, "pinned certificate check successful");
      useCredential(*challenge, completion);
    } else {
      QVXLog(All, communication, "pinned certificate check failed");
      completion(NSURLSessionAuthChallengeDisposition::cancelAuthenticationChallenge, nullptr);
    }
  } else {
    QVXLog(Info, communication, "default certificate handling");
    completion(NSURLSessionAuthChallengeDisposition::performDefaultHandling, nullptr);
  }
}

// No value means that no pins are configured and the next rule decides; a value is final for the
// challenge.
std::optional<NSURLSessionAuthChallengeDisposition> QVXCertManager::publicKeyPinVerdict(
    const platform::NSURLAuthenticationChallenge& challenge) {
  if (!beaconIsPublicKeyPinned()) return std::nullopt;
  QVXLog(Info, communication, "found primary key hash, checking...");
  if (checkPublicKey(challenge)) {
    QVXLog(All, communication, "primary key hash check successful");
    return NSURLSessionAuthChallengeDisposition::useCredential;
  }
  QVXLog(All, communication, "primary key hash check failed");
  return NSURLSessionAuthChallengeDisposition::cancelAuthenticationChallenge;
}

bool QVXCertManager::beaconIsPublicKeyPinned() const { return !globals()->domainPins().empty(); }

// Only the presence of the data counts, so empty data also leads to installClientCert.
bool QVXCertManager::beaconCertPinned() const { return globals()->certificateData().has_value(); }

// A pin match does not replace normal validation: the chain must first pass the SSL policy for the
// host, and then one of its keys must match a pin.
bool QVXCertManager::checkPublicKey(const platform::NSURLAuthenticationChallenge& challenge) {
  const auto& trust = challenge.protectionSpace.serverTrust;
  const std::string& host = challenge.protectionSpace.host;
  // Must precede the evaluation, since the policy is what ties the result to the host name.
  trust->setPolicies(platform::SecPolicyCreateSSL(true, host));
  platform::SecTrustResultType result = platform::SecTrustResultType::invalid;
  if (trust->evaluate(&result) != platform::errSecSuccess) {
    QVXLog(Warning, communication, "SecTrustEvaluate error for %@", host);
    return false;
  }
  if (!trusted(result)) {
    QVXLog(Warning, communication, "Error: default SSL validation failed for %@: %@", host,
           trust->lastFailureDescription());
    return false;
  }
  const auto pins = globals()->domainPins();
  const auto chain = trust->certificateChain();
  // The chain lists the server's own certificate first, so this walks from the root end towards
  // it. One match at any level is enough; the direction affects the work done, not the outcome.
  for (auto certificate = chain.rbegin(); certificate != chain.rend(); ++certificate) {
    QVXLog(All, communication, "Checking certificate with CN: %@", (*certificate)->subjectSummary());
    for (const auto& pin : pins) {
      const auto digest = hashSubjectPublicKeyInfoFromCertificate(*certificate, pin->hashAlgoritmIdx());
      // A pin without hash data, or with an index outside the header table, matches nothing.
      if (digest && pin->hashData() && *digest == *pin->hashData()) return true;
    }
  }
  return false;
}

// Evaluates the challenge's trust with the configured certificate as an additional anchor. Data
// that cannot be parsed as a certificate refuses the challenge, while empty data adds no anchor
// and leaves the decision to the evaluation.
bool QVXCertManager::installClientCert(const platform::NSURLAuthenticationChallenge& challenge) {
  if (allowAnyCert()) return true;
  std::lock_guard guard(lock_);
  const auto& trust = challenge.protectionSpace.serverTrust;
  platform::OSStatus status = trust->setAnchorCertificatesOnly(false);
  const auto data = globals()->certificateData();
  if (data && data->empty()) {
    QVXLog(Info, communication, "SSL certificate loaded during startup is empty");
  } else if (data) {
    if (auto certificate = platform::SecCertificate::createWithData(*data)) {
      // Setting anchors by itself limits the trust to them, so the flag has to be cleared after
      // this call and not only before it. Each step runs only if the one before succeeded, and
      // status keeps the first failure.
      if (status == platform::errSecSuccess) status = trust->setAnchorCertificates({certificate});
      // The custom certificate is added to the device's roots, not put in their place.
      if (status == platform::errSecSuccess) status = trust->setAnchorCertificatesOnly(false);
    } else {
      QVXLog(Severe, communication, "SSL certificate loaded during startup is invalid");
      return false;
    }
  }
  if (status != platform::errSecSuccess) return false;
  platform::SecTrustResultType result = platform::SecTrustResultType::invalid;
  return trust->evaluate(&result) == platform::errSecSuccess && trusted(result);
}

// Returns the SHA-256 of the certificate's public key with the chosen header in front, the form in
// which pins are compared. The result is cached by algorithm index and certificate, because the
// same certificate hashes differently under another header.
std::optional<platform::Bytes> QVXCertManager::hashSubjectPublicKeyInfoFromCertificate(
    const platform::SecCertificateRef& certificate, int publicKeyAlgorithm) {
  if (!certificate || publicKeyAlgorithm < 0 ||
      publicKeyAlgorithm >= static_cast<int>(spkiHeaders().size())) {
    return std::nullopt;
  }
  // The full certificate bytes are the key, so two certificates with the same subject do not share
  // an entry.
  const std::string cacheKey(certificate->data().begin(), certificate->data().end());
  {
    // The lock covers only the look-up and is released before the slow key export. Two threads may
    // then compute the same hash, and the later store writes an equal value.
    std::lock_guard guard(lock_);
    const auto type = certCache_.find(publicKeyAlgorithm);
    if (type != certCache_.end()) {
      const auto hit = type->second.find(cacheKey);
      if (hit != type->second.end()) {
        QVXLog(All, communication, "Subject Public Key Info hash was found in the cache");
        return hit->second;
      }
    }
  }
  const auto key = getPublicKeyDataFromCertificate(certificate);
  // A failure is not cached, so the next challenge tries the export again.
  if (!key) {
    QVXLog(Warning, communication, "Error - could not extract the public key bytes");
    return std::nullopt;
  }
  // The export gives the bare key bytes, and the header in front completes the structure to be
  // hashed. Index 0 has a header of 24 bytes, so a key of n bytes is hashed as 24 + n bytes.
  platform::Bytes info = spkiHeaders()[static_cast<std::size_t>(publicKeyAlgorithm)];
  info.insert(info.end(), key->begin(), key->end());
  const auto digest = platform::sha256(info);
  platform::Bytes hash(digest.begin(), digest.end());
  std::lock_guard guard(lock_);
  certCache_[publicKeyAlgorithm][cacheKey] = hash;
  return hash;
}

// Gets at the raw key in two steps: a temporary trust object yields the key, then a keychain item
// yields its bytes.
std::optional<platform::Bytes> QVXCertManager::getPublicKeyDataFromCertificate(
    const platform::SecCertificateRef& certificate) {
  std::shared_ptr<platform::SecTrust> trust;
  if (platform::SecTrust::create({certificate}, platform::SecPolicyCreateBasicX509(), &trust) !=
      platform::errSecSuccess) {
    return std::nullopt;
  }
  platform::SecTrustResultType ignored = platform::SecTrustResultType::invalid;
  // The trust has to be evaluated before its key can be copied. The verdict is ignored because
  // only the key is wanted here; whether the chain is accepted is decided in checkPublicKey.
  trust->evaluate(&ignored);
  const auto key = platform::SecTrustCopyKey(*trust);
  if (!key) return std::nullopt;
  std::optional<platform::Bytes> exported;
  // Adding with returnData hands back the bytes, and the item is deleted at once to free the tag
  // for the next export. The delete is tried even after a failed add.
  keychainQueue_->sync([&] {
    platform::SecKeyItem item;
    item.applicationTag = kKeychainTag;
    item.key = key;
    item.returnData = true;
    platform::Bytes data;
    const auto added = platform::SecItemAdd(item, &data);
    const auto deleted = platform::SecItemDelete(kKeychainTag);
    // Both calls must succeed; otherwise exported stays without a value, even if the add delivered
    // data.
    if (added != platform::errSecSuccess || deleted != platform::errSecSuccess) {
      QVXLog(Severe, communication, "Keychain error");
      return;
    }
    exported = std::move(data);
  });
  return exported;
}

}  // namespace qvx

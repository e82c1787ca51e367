#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/security/sec_trust.h"

namespace platform {

// A public key: its external representation (the subjectPublicKey bits of its certificate), type
// and size.
struct SecKey {
  Bytes externalRepresentation;
  std::string keyType;  // "RSA", "EC"
  int sizeInBits = 0;
};
using SecKeyRef = std::shared_ptr<const SecKey>;

// SecCertificateCopyKey / SecTrustCopyKey (the leaf's key); none without a certificate.
SecKeyRef SecCertificateCopyKey(const SecCertificateRef& certificate);
SecKeyRef SecTrustCopyKey(const SecTrust& trust);
std::optional<Bytes> SecKeyCopyExternalRepresentation(const SecKeyRef& key);

// The key store: key-class items by application tag, in memory for the process.
inline constexpr const char* kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly =
    "AfterFirstUnlockThisDeviceOnly";
struct SecKeyItem {
  std::string applicationTag;
  std::string accessible = kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly;
  SecKeyRef key;
  bool returnData = false;  // SecItemAdd hands the key's bytes back
};
// errSecDuplicateItem when the tag is taken, errSecParam without a key.
OSStatus SecItemAdd(const SecKeyItem& item, Bytes* result);
// errSecItemNotFound when nothing is stored under the tag.
OSStatus SecItemDelete(const std::string& applicationTag);
OSStatus SecItemCopyMatching(const std::string& applicationTag, Bytes* result);
// Tests: every key-store call answers `status` (errSecSuccess restores normal work).
void SecItemSetFailureStatus(OSStatus status);

}  // namespace platform

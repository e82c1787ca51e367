/*
 * Turns certificates into public keys and keeps keys by application tag in one process-wide map.
 * The key functions copy the certificate's key bits, type and size into a new SecKey, which the
 * item functions can then store. Each item function looks at the forced failure status first, and
 * touches the map only under the store's lock.
 */
#include "platform/security/sec_key.h"

#include <atomic>
#include <map>
#include <mutex>

namespace platform {
namespace {

// The lock guards the map; the status is atomic because it is read before the lock is taken.
struct KeyStore {
  std::mutex lock;
  std::map<std::string, SecKeyRef> items;
  std::atomic<OSStatus> failure{errSecSuccess};
};

KeyStore& keyStore() {
  static auto* store = new KeyStore();  // never freed: used until the process ends
  return *store;
}

}  // namespace

SecKeyRef SecCertificateCopyKey(const SecCertificateRef& certificate) {
  if (!certificate) return nullptr;
  auto key = std::make_shared<SecKey>();
  key->externalRepresentation = certificate->publicKeyBytes();
  key->keyType = certificate->keyType();
  key->sizeInBits = certificate->keySizeInBits();
  return key;
}

// Index 0 comes from the evaluated chain once there is one, else from the certificates given. An
// index past the end gives null, which becomes a null key.
SecKeyRef SecTrustCopyKey(const SecTrust& trust) {
  return SecCertificateCopyKey(trust.certificateAtIndex(0));
}

std::optional<Bytes> SecKeyCopyExternalRepresentation(const SecKeyRef& key) {
  // A key whose certificate yielded no key bits counts as having no representation.
  if (!key || key->externalRepresentation.empty()) return std::nullopt;
  return key->externalRepresentation;
}

OSStatus SecItemAdd(const SecKeyItem& item, Bytes* result) {
  auto& store = keyStore();
  // errSecSuccess is 0, so only a forced failure returns here, ahead of the argument check.
  if (const OSStatus failure = store.failure.load()) return failure;
  if (!item.key) return errSecParam;
  std::lock_guard guard(store.lock);
  // emplace leaves an existing entry as it was, so a duplicate neither replaces the stored key nor
  // writes to the result.
  if (!store.items.emplace(item.applicationTag, item.key).second) return errSecDuplicateItem;
  if (item.returnData && result != nullptr) *result = item.key->externalRepresentation;
  return errSecSuccess;
}

OSStatus SecItemDelete(const std::string& applicationTag) {
  auto& store = keyStore();
  if (const OSStatus failure = store.failure.load()) return failure;
  std::lock_guard guard(store.lock);
  // Erasing drops only the store's reference; a caller that still holds the key keeps it alive.
  return store.items.erase(applicationTag) == 0 ? errSecItemNotFound : errSecSuccess;
}

OSStatus SecItemCopyMatching(const std::string& applicationTag, Bytes* result) {
  auto& store = keyStore();
  if (const OSStatus failure = store.failure.load()) return failure;
  std::lock_guard guard(store.lock);
  const auto found = store.items.find(applicationTag);
  if (found == store.items.end()) return errSecItemNotFound;
  // A null result turns the call into a test of whether the tag exists.
  if (result != nullptr) *result = found->second->externalRepresentation;
  return errSecSuccess;
}

void SecItemSetFailureStatus(OSStatus status) { keyStore().failure.store(status); }

}  // namespace platform

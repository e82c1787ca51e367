#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/values/value.h"

namespace qvx {

// One public-key pin: the Base64 SHA-256 of a key's DER SubjectPublicKeyInfo and the key type
// whose header is put before the raw key bytes when hashing.
class QVXPinInfo {
 public:
  // The key-type names, by index.
  static const std::array<const char*, 4>& algorithmNames();

  // The pins of QVXPublicKeyPins, in order; none when no valid pin results. An entry that is not
  // a dictionary, or has an unknown key type, is dropped with the algorithm warning; one with an
  // empty or missing hash with the hash warning.
  static std::optional<std::vector<std::shared_ptr<QVXPinInfo>>> domainPins();
  static std::optional<std::vector<std::shared_ptr<QVXPinInfo>>> domainPinsFrom(
      const platform::ValueArray& entries);

  static std::shared_ptr<QVXPinInfo> initWithDictionary(const platform::Value& entry);
  static std::shared_ptr<QVXPinInfo> initWithHashString(const std::optional<std::string>& hash,
                                                        const std::optional<std::string>& algorithm);

  static bool isHashAlgoritmValid(const std::optional<std::string>& name);
  static bool isHashValid(const std::optional<std::string>& hash);
  static bool isDomainNameValid(const std::optional<std::string>& name);
  static bool parseAllowSubdomains(const platform::Value& value);

  const std::string& hashString() const { return hashString_; }
  const std::string& hashAlgoritm() const { return hashAlgoritm_; }
  // The strict Base64 decoding of hashString; none when it is not valid Base64.
  const std::optional<platform::Bytes>& hashData() const { return hashData_; }
  // 0 to 3, -1 for another name.
  int hashAlgoritmIdx() const { return hashAlgoritmIdx_; }
  std::string description() const;

  QVXPinInfo(std::string hash, std::string algorithm);

 private:
  std::string hashString_;
  std::string hashAlgoritm_;
  std::optional<platform::Bytes> hashData_;
  int hashAlgoritmIdx_ = -1;
};

}  // namespace qvx

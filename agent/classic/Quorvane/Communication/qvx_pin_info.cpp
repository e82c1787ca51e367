/*
 * Builds public-key pins from configuration values and rejects the unusable ones. An array of
 * values goes through domainPinsFrom to initWithDictionary, which takes two strings out of each
 * entry, and on to initWithHashString, which checks them and constructs the object. A rejected
 * entry is logged and comes back as a null pointer, so one bad entry does not cost the others. The
 * constructor itself checks nothing; it decodes the hash and looks up the index of the key type.
 */
#include "agent/classic/Quorvane/Communication/qvx_pin_info.h"

#include <cctype>

#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/foundation/values/base64.h"
#include "platform/foundation/values/format.h"

namespace qvx {

// The position of a name is the value of hashAlgoritmIdx, so reordering this list changes the
// index that pins report.
const std::array<const char*, 4>& QVXPinInfo::algorithmNames() {
  static const std::array<const char*, 4> names = {
      "QVXAlgorithmRsa2048", "QVXAlgorithmRsa4096", "QVXAlgorithmEcDsaSecp256r1",
      "QVXAlgorithmEcDsaSecp384r1"};
  return names;
}

// Members are initialised in declaration order, so hashString_ is filled before hashData_ is
// decoded from it. The decoding must read the member, because the hash parameter has been moved
// from by then.
QVXPinInfo::QVXPinInfo(std::string hash, std::string algorithm)
    : hashString_(std::move(hash)),
      hashAlgoritm_(std::move(algorithm)),
      hashData_(platform::base64Decoded(hashString_)) {
  const auto& names = algorithmNames();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (hashAlgoritm_ == names[i]) hashAlgoritmIdx_ = static_cast<int>(i);
  }
}

std::optional<std::vector<std::shared_ptr<QVXPinInfo>>> QVXPinInfo::domainPins() {
  const auto properties = QVXCore::getPropertyManager();
  return domainPinsFrom(properties ? properties->publicKeyPins() : platform::ValueArray{});
}

std::optional<std::vector<std::shared_ptr<QVXPinInfo>>> QVXPinInfo::domainPinsFrom(
    const platform::ValueArray& entries) {
  std::vector<std::shared_ptr<QVXPinInfo>> pins;
  for (const auto& entry : entries) {
    if (auto pin = initWithDictionary(entry)) pins.push_back(std::move(pin));
  }
  if (pins.empty()) return std::nullopt;
  return pins;
}

std::shared_ptr<QVXPinInfo> QVXPinInfo::initWithDictionary(const platform::Value& entry) {
  const auto* dict = entry.dictPtr();
  if (dict == nullptr) {
    QVXLog(Warning, configuration, "invalid pinned domain hash algorithm, %@", entry);
    return nullptr;
  }
  // A missing key and a value that is not a string both give none, so the checks that follow treat
  // them alike.
  auto text = [&](const char* key) -> std::optional<std::string> {
    const auto found = dict->find(key);
    if (found == dict->end()) return std::nullopt;
    if (const auto* s = found->second.stringPtr()) return *s;
    return std::nullopt;
  };
  return initWithHashString(text("QVXPKHash"), text("QVXPKHashAlgoritm"));
}

std::shared_ptr<QVXPinInfo> QVXPinInfo::initWithHashString(
    const std::optional<std::string>& hash, const std::optional<std::string>& algorithm) {
  // The key type is checked first, so an entry with both values bad logs the algorithm warning
  // only.
  if (!isHashAlgoritmValid(algorithm)) {
    QVXLog(Warning, configuration, "invalid pinned domain hash algorithm, %@", algorithm);
    return nullptr;
  }
  if (!isHashValid(hash)) {
    QVXLog(Warning, configuration, "invalid pinned domain hashes, %@", hash);
    return nullptr;
  }
  return std::make_shared<QVXPinInfo>(*hash, *algorithm);
}

bool QVXPinInfo::isHashAlgoritmValid(const std::optional<std::string>& name) {
  if (!name) return false;
  for (const char* known : algorithmNames()) {
    if (*name == known) return true;
  }
  return false;
}

// Only presence is checked. Text that is not Base64 passes and gives a pin whose hashData is none.
bool QVXPinInfo::isHashValid(const std::optional<std::string>& hash) {
  return hash && !hash->empty();
}

// Splits at the dots and wants at least two non-empty fields: "example.com" passes, "localhost"
// has one field, and "a..b" and "example.com." fail on an empty field. The characters themselves
// are not checked.
bool QVXPinInfo::isDomainNameValid(const std::optional<std::string>& name) {
  if (!name || name->empty()) return false;
  std::size_t fields = 0;
  std::size_t start = 0;
  while (true) {
    const auto dot = name->find('.', start);
    const auto end = dot == std::string::npos ? name->size() : dot;
    if (end == start) return false;
    ++fields;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return fields >= 2;
}

bool QVXPinInfo::parseAllowSubdomains(const platform::Value& value) {
  if (const auto flag = value.asBool()) return *flag;
  // Any number but zero counts as true, so 0.5 allows subdomains.
  if (const auto number = value.asDouble()) return *number != 0;
  if (const auto* text = value.stringPtr()) {
    std::string lower;
    // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes,
    // hence the cast to unsigned char.
    for (const char c : *text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "true" || lower == "yes" || lower == "1";
  }
  return false;
}

std::string QVXPinInfo::description() const {
  return platform::format("\n\nClass name: %@\n%@: %@\n%@: %@\n", std::string("QVXPinInfo"),
                          std::string("hashString"), hashString_, std::string("hashAlgoritm"),
                          hashAlgoritm_);
}

}  // namespace qvx

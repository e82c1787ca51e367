/*
 * Resolves configuration keys from layered sources: process environment, overrides, the two plist
 * caches, then built-in defaults. The constructor fixes the environment layer and calls reset to
 * fill the caches; addOverrides later writes on top of them. Typed getters go through getProperty
 * and fall back to a neutral value with a warning when the type does not fit. Each cache write
 * also stores a fresh state number, which keptBool and urlFilterList compare to decide whether a
 * kept answer still holds.
 */
#include "agent/ios-core/PropertyManager/property_manager.h"

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/PropertyManager/property_log_text.h"

namespace qvx {

namespace {

// Configuration states of every store; 0 is never handed out.
std::uint64_t nextConfigurationState() {
  static std::atomic<std::uint64_t> last{0};
  // fetch_add returns the count before the addition, so the first state is 0 + 1 = 1. Relaxed
  // order is enough for uniqueness; the release store into state_ does the publishing.
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

PropertyManager::PropertyManager(std::shared_ptr<PropertyValidatorProtocol> propertyValidator,
                                 std::shared_ptr<PlistReaderProtocol> plistReader,
                                 std::shared_ptr<EnvironmentReading> environmentReader,
                                 std::shared_ptr<LoggerProtocol> logger)
    : validator_(std::move(propertyValidator)),
      plistReader_(std::move(plistReader)),
      environmentReader_(std::move(environmentReader)),
      logger_(std::move(logger)) {
  if (environmentReader_) environment_ = environmentReader_->readProcessEnvironment();
  // Environment values arrive as text; each is converted once by its key's type. A value that
  // does not convert is left out, so that reads go on to the next source.
  for (const auto& [name, text] : environment_) {
    std::optional<PropertyModel> key = propertyModelFromRawValue(name);
    // Set even when the conversion below fails: the flag records that the key is present, not that
    // its value is usable.
    if (key) fromEnvironment_[static_cast<std::size_t>(*key)] = true;
    if (!key || !validator_) continue;
    if (std::optional<platform::Value> value = validator_->validatedEnvironmentValue(text, *key)) {
      environmentValues_.emplace(name, std::move(*value));
    }
  }
  // Runs last and gives the store its first non-zero state.
  reset();
}

void PropertyManager::warn(std::string message) const {
  if (logger_) logger_->warning(LogCategory::configuration, __FILE__, __LINE__, message);
}

// Drops all overrides and reloads both plists; the environment layer stays as constructed.
// Listeners are not called. Without a plist reader or validator both plist caches end up empty.
void PropertyManager::reset() {
  platform::ValueDict quorvane;
  platform::ValueDict info;
  if (plistReader_ && validator_) {
    quorvane = validator_->validate(plistReader_->readQuorvanePlists());
    info = validator_->validate(plistReader_->readInfoPlist());
  }
  // Taken only after reading and validating, so readers are not held up by file access. All three
  // caches and the state change under one lock, so no reader sees a mixture.
  std::unique_lock<std::shared_mutex> lock(cacheMutex_);
  overrideCache_.clear();
  quorvanePlistCache_ = std::move(quorvane);
  infoPlistCache_ = std::move(info);
  state_.store(nextConfigurationState(), std::memory_order_release);
}

// The first source holding the key wins. For example, a key set to 1 in Info.plist and to 2 by an
// override reads as 2, and an environment value that converts beats both.
std::optional<platform::Value> PropertyManager::getProperty(std::string_view key, bool raw) const {
  if (auto text = environment_.find(key); text != environment_.end()) {
    const platform::Value* converted = nullptr;
    if (!raw) {
      auto value = environmentValues_.find(key);
      if (value != environmentValues_.end()) converted = &value->second;
    }
    // A text that did not convert skips this block in a typed read, and the lookup goes on to the
    // caches. A raw read takes the text as it is.
    if (raw || converted != nullptr) {
      if (logger_) {
        logger_->info(LogCategory::configuration, __FILE__, __LINE__,
                      "Using environment property override key=" + text->first +
                          " with value=" + loggableDescription(key, platform::Value(text->second)));
      }
      if (raw) return platform::Value(text->second);
      return *converted;
    }
  }
  {
    std::shared_lock<std::shared_mutex> lock(cacheMutex_);
    for (const platform::ValueDict* cache :
         {&overrideCache_, &quorvanePlistCache_, &infoPlistCache_}) {
      // The value is copied out before the lock is released, so a later write cannot invalidate
      // it.
      if (auto hit = cache->find(key); hit != cache->end()) return hit->second;
    }
  }
  // Stopping before the defaults lets raw callers tell an unset key from one that merely has a
  // default.
  if (raw) return std::nullopt;
  if (std::optional<PropertyModel> model = propertyModelFromRawValue(key)) {
    return defaultValue(*model);
  }
  warn("Trying to access undefined property with key " + std::string(key));
  return std::nullopt;
}

// Tells whether a source carries the key; a built-in default does not count.
bool PropertyManager::hasProperty(PropertyModel key) const {
  std::string_view name = rawValue(key);
  if (environment_.find(name) != environment_.end()) return true;
  std::shared_lock<std::shared_mutex> lock(cacheMutex_);
  return overrideCache_.contains(name) || quorvanePlistCache_.contains(name) ||
         infoPlistCache_.contains(name);
}

bool PropertyManager::getBoolProperty(std::string_view key) const {
  std::optional<platform::Value> value = getProperty(key, false);
  if (value && value->isBool()) return *value->asBool();
  warn("Unable to get bool property for key " + std::string(key));
  return false;
}

std::string PropertyManager::getStringProperty(std::string_view key) const {
  std::optional<platform::Value> value = getProperty(key, false);
  // The text is moved out of the local copy, so the store keeps its own.
  if (value && value->isString()) return std::move(*value->mutableStringPtr());
  warn("Unable to get string property for key " + std::string(key));
  return std::string();
}

int64_t PropertyManager::getIntProperty(std::string_view key) const {
  std::optional<platform::Value> value = getProperty(key, false);
  if (value && value->isInteger()) {
    // An integer that asInt64 cannot give as 64 bits ends in the same warning and 0 as a wrong
    // type.
    if (std::optional<int64_t> number = value->asInt64()) return *number;
  }
  warn("Unable to get int property for key " + std::string(key));
  return 0;
}

// All or nothing: ["a", 1] gives no list, because one item is not text, while an empty array gives
// an empty list and so causes no warning.
std::optional<std::vector<std::string>> PropertyManager::textsOf(
    const std::optional<platform::Value>& value) {
  if (!value || !value->isArray()) return std::nullopt;
  std::vector<std::string> texts;
  for (const platform::Value& item : *value->arrayPtr()) {
    const std::string* text = item.stringPtr();
    if (text == nullptr) return std::nullopt;
    texts.push_back(*text);
  }
  return texts;
}

std::vector<std::string> PropertyManager::getStringArrayProperty(std::string_view key) const {
  if (std::optional<std::vector<std::string>> texts = textsOf(getProperty(key, false))) {
    return std::move(*texts);
  }
  warn("Unable to get [String] property for key " + std::string(key));
  return {};
}

bool PropertyManager::keptBool(PropertyModel key, std::atomic<uint64_t>& kept) const {
  if (readsFromEnvironment(key)) return getBool(key);
  // Must be read before the value. If a write falls in between, the answer is kept under the old
  // state and the next read discards it.
  const uint64_t state = state_.load(std::memory_order_acquire);
  const uint64_t known = kept.load(std::memory_order_acquire);
  // The low bit is the answer and the rest is the state: true under state 5 is kept as 5 << 1 | 1
  // = 11, and 11 >> 1 gives 5 again. Zero means nothing is kept yet, which works because states
  // start at 1.
  if (known != 0 && known >> 1 == state) return (known & 1) != 0;
  const std::optional<platform::Value> value = getProperty(rawValue(key), false);
  if (!value || !value->isBool()) return getBool(key);  // warned about on every read
  const bool answer = *value->asBool();
  kept.store(state << 1 | (answer ? 1 : 0), std::memory_order_release);
  return answer;
}

std::shared_ptr<const std::vector<std::string>> PropertyManager::urlFilterList() const {
  const std::string_view key = rawValue(PropertyModel::urlFilters);
  if (readsFromEnvironment(PropertyModel::urlFilters)) {
    return std::make_shared<const std::vector<std::string>>(urlFilters());
  }
  // Read before the value: a write in between leaves the kept list behind for the next read.
  const uint64_t state = state_.load(std::memory_order_acquire);
  // The loaded pointer shares ownership, so the list stays valid even if another thread replaces
  // the kept one meanwhile.
  if (auto kept = keptUrlFilters_.load(); kept && kept->state == state) {
    return kept->texts;
  }
  std::optional<std::vector<std::string>> texts = textsOf(getProperty(key, false));
  if (!texts) {  // warned about on every read, as by urlFilters()
    return std::make_shared<const std::vector<std::string>>(urlFilters());
  }
  auto list = std::make_shared<const std::vector<std::string>>(std::move(*texts));
  // List and state are published as one immutable object, so a reader cannot pair a list with the
  // wrong state. Threads that miss together may each build a list; a stale one stored last only
  // costs another rebuild.
  keptUrlFilters_.store(std::make_shared<const KeptTexts>(KeptTexts{state, list}));
  return list;
}

platform::ValueArray PropertyManager::getMixedArrayProperty(std::string_view key) const {
  std::optional<platform::Value> value = getProperty(key, false);
  // Items are not checked here; callers must test the type of each one.
  if (value && value->isArray()) return *value->arrayPtr();
  warn("Unable to get [Any] property for key " + std::string(key));
  return {};
}

// An unset key or a value that is not text gives nothing, without a warning.
std::optional<std::string> PropertyManager::getStringPropertyRaw(std::string_view key) const {
  std::optional<platform::Value> value = getProperty(key, true);
  if (value && value->isString()) return std::move(*value->mutableStringPtr());
  return std::nullopt;
}

// Merges into the existing overrides: names not mentioned keep their earlier value. Without a
// validator nothing is added, though the state still changes and listeners still run.
void PropertyManager::addOverrides(const platform::ValueDict& overrides) {
  platform::ValueDict validated =
      validator_ ? validator_->validate(overrides) : platform::ValueDict{};
  platform::ValueDict current;
  {
    std::unique_lock<std::shared_mutex> lock(cacheMutex_);
    for (auto& [name, value] : validated) overrideCache_.insert_or_assign(name, value);
    // This snapshot serves the logging and the notifications after the lock is released.
    current = overrideCache_;
    state_.store(nextConfigurationState(), std::memory_order_release);
  }
  if (logger_) {
    logger_->info(LogCategory::configuration, __FILE__, __LINE__,
                  "Updated property manager overrides, current overrides are: " +
                      describeProperties(current));
  }
  std::vector<std::pair<std::string, PropertyChangeCallback>> listeners;
  {
    std::lock_guard<std::mutex> lock(listenersMutex_);
    // Callbacks run on a copy without any lock held, so they may read properties or add listeners
    // without deadlock. A listener added during this round is first called in a later one.
    listeners = propertyChangeListeners_;
  }
  // Goes through all current overrides, not just those passed in, so a listener can be called for
  // a key whose value did not change.
  for (const auto& entry : current) {
    for (const auto& [key, callback] : listeners) {
      if (key == entry.first && callback) callback(key);
    }
  }
}

void PropertyManager::addPropertyChangeListener(std::string key, PropertyChangeCallback callback) {
  std::lock_guard<std::mutex> lock(listenersMutex_);
  propertyChangeListeners_.emplace_back(std::move(key), std::move(callback));
}

// Goes on after the first missing key so that each one gets its own log entry. The lookup is raw
// because a default would hide the absence.
bool PropertyManager::hasMandatoryProperties() {
  bool present = true;
  for (PropertyModel key : {PropertyModel::applicationId, PropertyModel::beaconUrl}) {
    if (!getProperty(rawValue(key), true)) {
      present = false;
      if (logger_) {
        logger_->severeForced(LogCategory::configuration, __FILE__, __LINE__,
                              "Missing mandatory property " + std::string(caseName(key)) + "!");
      }
    }
  }
  // This combination is only logged; it does not affect the returned result.
  if (getBool(PropertyModel::isEnvironmentIdSupportEnabled) &&
      getBool(PropertyModel::hybridApplication) &&
      getBool(PropertyModel::startupWithStelkEnabled)) {
    std::optional<platform::Value> environmentId =
        getProperty(rawValue(PropertyModel::environmentId), true);
    if (!environmentId || !environmentId->isString() || environmentId->stringPtr()->empty()) {
      if (logger_) {
        logger_->severeForced(
            LogCategory::configuration, __FILE__, __LINE__,
            "Hybrid app has startupWithStelkEnabled set but no environmentId configured; 3rd-gen "
            "cookies will not be created until it's set");
      }
    }
  }
  return present;
}

void PropertyManager::log() {
  if (!logger_) return;
  auto info = [this](const std::string& message) {
    logger_->info(LogCategory::configuration, __FILE__, __LINE__, message);
  };
  info("Property manager cache:");
  info("Environment overrides: " + describePairs(environment_));
  for (const auto& [name, text] : environment_) {
    info("key=" + name + " value=" + loggableDescription(name, platform::Value(text)));
  }
  std::string_view osActivityMode = rawValue(PropertyModel::osActivityMode);
  // Matches the exact text "disable" from the environment alone; the same key in a plist or
  // override has no effect here.
  if (auto mode = environment_.find(osActivityMode);
      mode != environment_.end() && mode->second == "disable") {
    logger_->logOsLogDisabled();
  }
  platform::ValueDict overrides;
  platform::ValueDict quorvane;
  // The caches are copied so that formatting and logging run without the lock, and all three lists
  // show the same moment.
  platform::ValueDict infoPlist;
  {
    std::shared_lock<std::shared_mutex> lock(cacheMutex_);
    overrides = overrideCache_;
    quorvane = quorvanePlistCache_;
    infoPlist = infoPlistCache_;
  }
  info("Override cache: " + describePairs(overrides));
  info("Quorvane plist cache: " + describePairs(quorvane));
  info("Info plist cache: " + describePairs(infoPlist));
  info("Resolved public property constants:");
  for (PropertyModel key : allPropertyModels()) {
    if (!isPublicProperty(key)) continue;
    std::string_view name = rawValue(key);
    // A typed lookup, so defaults appear here too, and keys from the environment add their own log
    // entry while being read.
    std::optional<platform::Value> value = getProperty(name, false);
    info("key=" + std::string(name) +
         " value=" + (value ? loggableDescription(name, *value) : std::string("nil")));
  }
  if (shouldAllowAnyCert()) {
    logger_->warningForced(LogCategory::configuration, __FILE__, __LINE__,
                           "QVXAllowAnyCert is on: server certificates are not checked. Use it "
                           "only during development.");
  }
}

}  // namespace qvx

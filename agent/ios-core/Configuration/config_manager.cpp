/*
 * Stores the received configuration documents as JSON files and answers questions about them from
 * an in-memory cache. A received document is merged with the stored one, written on the queue and
 * then put into the cache, from which readers take shared immutable snapshots without the queue.
 * Only an empty cache entry sends a reader to the queue and the file. Methods ending in "Synced"
 * expect to run on the queue already; their counterparts enter it themselves. Each cache change
 * also starts a new generation of the packed capture answer, so that captureOn cannot keep an
 * outdated one.
 */
#include "agent/ios-core/Configuration/config_manager.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/foundation/values/json_serialization.h"

namespace qvx {

using platform::Bytes;
using platform::Value;
using platform::ValueDict;

namespace {

constexpr LogCategory kConfigCategory = LogCategory::configuration;

// Well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool isUTF8(std::string_view text) {
  // Each pass consumes one whole character. The lead byte gives the length and the top bits of the
  // code point, and every following byte adds six bits: E2 82 AC gives 0x02, then 0x82, then
  // 0x20AC.
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    uint32_t codePoint = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
      codePoint = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      codePoint = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      codePoint = c & 0x07;
    } else {
      // A continuation byte (0x80 to 0xBF) cannot start a character, and 0xF8 and above start none
      // in UTF-8.
      return false;
    }
    // A character cut off at the end of the text must fail here, before the loop below reads past
    // the end.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // Indexed by the sequence length, with the first two entries as fillers. C0 80 decodes to 0,
    // below the 0x80 that two bytes must reach, and is refused as overlong.
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < kSmallest[length] || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

std::string hexString(const Bytes& data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(data.size() * 2);
  for (uint8_t byte : data) {
    // High half first, so the byte 0x3F becomes "3f".
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0F]);
  }
  return hex;
}

// The adjustments of a version 3 document as it is read: capture on, no server switch, time
// stamp 0.
BeaconResponseV3 adjustedForReading(BeaconResponseV3 document) {
  // The document came by value, so the changes reach neither the cached snapshot nor the file. An
  // absent application part stays absent.
  if (document.appConfig) document.appConfig->capture = true;
  document.dynamicConfig.switchServer = false;
  document.timestamp = 0;
  return document;
}

// Whether a received document replaces the stored one whole: no stored document, a stored one
// without time stamp, or a full received one that is not older.
bool replacesStored(const BeaconResponse* stored, const BeaconResponse& received) {
  // With nothing to merge into, even a partial document is taken whole. Callers rely on this: when
  // the result is false, a stored document exists and can be dereferenced.
  if (stored == nullptr || !stored->timestampValue()) return true;
  // Equal time stamps replace too. With 5 stored, a full document of 5 or 6 replaces it, while one
  // of 4, one without a time stamp or a partial one only hands over its dynamic part.
  return received.timestampValue() && *stored->timestampValue() <= *received.timestampValue() &&
         received.isFullConfig();
}

}  // namespace

ConfigManager::ConfigManager(std::shared_ptr<platform::FileManager> fileManager,
                             std::shared_ptr<PropertyManager> propertyManager,
                             platform::URL configsPath,
                             std::shared_ptr<ProxyConfigurationChanges> proxyConfigurationChanges,
                             Dispatching queue, std::shared_ptr<LoggerProtocol> logger,
                             std::shared_ptr<SelfMonitoring> selfMonitoring)
    : queue_(std::move(queue)),
      fileManager_(std::move(fileManager)),
      propertyManager_(std::move(propertyManager)),
      configsPath_(std::move(configsPath)),
      proxyConfigurationChanges_(std::move(proxyConfigurationChanges)),
      logger_(std::move(logger)),
      selfMonitoring_(std::move(selfMonitoring)) {}

// persistSynced does not create the folder itself, so this belongs before the first write.
void ConfigManager::makeConfigsDirIfNeeded() {
  if (!fileManager_->fileExistsAtPath(configsPath_.path())) {
    fileManager_->createDirectoryAtURL(configsPath_, true);
  }
}

std::string ConfigManager::pathOf(const std::string& fileName) const {
  return configsPath_.appendingPathComponent(fileName).path();
}

// Processing
// ---------------------------------------------------------------------------------------

std::unique_ptr<BeaconResponse> ConfigManager::process(const BeaconResponse& config) {
  if (const auto* v4 = dynamic_cast<const BeaconResponseV4*>(&config)) {
    BeaconResponseV4 result = processV4(*v4);
    // The listeners run on the calling thread after processV4 has left the queue, so the files and
    // the cache are already updated when they are told. They get the merged result, not the
    // received document. Version 3 documents below notify nobody.
    for (const auto& listener : proxyConfigurationChanges_->allListeners()) {
      listener->configurationDidChange(result);
    }
    return std::make_unique<BeaconResponseV4>(std::move(result));
  }
  if (const auto* v3 = dynamic_cast<const BeaconResponseV3*>(&config)) {
    return std::make_unique<BeaconResponseV3>(processV3(*v3));
  }
  // Any other kind of document is neither stored nor cached.
  return nullptr;
}

BeaconResponseV4 ConfigManager::processV4(const BeaconResponseV4& received) {
  // The merge works on a copy of the stored document, which leaves the cached snapshot that other
  // threads may hold unchanged.
  const std::optional<BeaconResponseV4> stored = readConfigV4();
  BeaconResponseV4 result = replacesStored(stored ? &*stored : nullptr, received)
                                ? received
                                : stored->withDynamicConfig(received);
  // Runs on the merged document, so after a partial answer the identifier comes from the stored
  // environment part.
  resolveEnvironmentId(result);
  // The version 3 document is derived from the merged result, not from the received one, so both
  // generations describe the same settings.
  std::optional<BeaconResponseV3> derived = result.v3Config();
  // Dictionaries and the shared copy are prepared before the queue is entered, which keeps the
  // time that readers may have to wait short.
  const std::optional<ValueDict> v4Dict = persistableDictionary(result);
  const std::optional<ValueDict> v3Dict = derived ? persistableDictionary(*derived) : std::nullopt;
  auto v4Document = std::make_shared<const BeaconResponseV4>(result);
  // One turn of the queue: a reader finds the documents from before the answer or from after it,
  // never an emptied cache that would send it to the files in between.
  queue_.sync([&] {
    // persistSynced empties the cache entry, so the entry has to be filled after it. The other
    // order would drop the new document and send the next reader to the file.
    if (v4Dict) persistSynced(*v4Dict, true);
    // Clears out the previous version 3 document first. If the new one carries no version 3 part,
    // none is left behind and the cache entry says that the file is missing.
    removeConfigV3Synced();
    setCached(&ConfigCache::configV4, std::move(v4Document));
    if (derived) {
      if (v3Dict) persistSynced(*v3Dict, false);
      setCached(&ConfigCache::configV3,
                std::make_shared<const BeaconResponseV3>(std::move(*derived)));
    }
  });
  return result;
}

BeaconResponseV3 ConfigManager::processV3(const BeaconResponseV3& received) {
  // The choice sees the stored document as readers do (time stamp 0); a partial document is
  // merged into the stored document as it is in the file, so that its stored values survive.
  const std::optional<BeaconResponseV3> stored = readStoredConfigV3();
  const std::optional<BeaconResponseV3> adjusted =
      stored ? std::optional(adjustedForReading(*stored)) : std::nullopt;
  // With a stored time stamp of 100, a full document of 50 still replaces it, because the
  // comparison sees 0. A partial document goes through the unadjusted copy, which keeps the 100
  // and the stored capture value.
  BeaconResponseV3 result = replacesStored(adjusted ? &*adjusted : nullptr, received)
                                ? received
                                : stored->withDynamicConfig(received);
  persist(result);
  // persist has emptied the entry in its own turn of the queue. Filling it here spares the next
  // reader the file.
  queue_.sync([this, &result] {
    setCached(&ConfigCache::configV3, std::make_shared<const BeaconResponseV3>(result));
  });
  return result;
}

// Hands a server-sent environment identifier to the property manager as an override. Nothing
// happens when the support is switched off or the identifier is absent or empty.
void ConfigManager::resolveEnvironmentId(const BeaconResponseV4& serverConfig) {
  if (!propertyManager_->isEnvironmentIdSupportEnabled()) return;
  if (!serverConfig.environmentConfig || !serverConfig.environmentConfig->environmentId ||
      serverConfig.environmentConfig->environmentId->empty()) {
    return;
  }
  const std::string& received = *serverConfig.environmentConfig->environmentId;
  const std::optional<std::string> configured = propertyManager_->environmentId();
  // A mismatch is only reported; the received identifier is used either way. Without a build-time
  // value there is nothing to compare with.
  if (configured && !configured->empty() && *configured != received) {
    selfMonitoring_->log(SelfMonitoringEventName::coreAgentEnvironmentIdMismatch,
                         "build-time:" + *configured + " server:" + received);
  }
  propertyManager_->addOverrides(ValueDict{{"QVXEnvironmentID", Value(received)}});
}

// Reading
// ------------------------------------------------------------------------------------------

namespace {

// Stands in the version 3 entry of the cache for a file found missing or removed: the manager
// alone writes and removes that file, and each of its writes empties the entry or fills it.
// Never destroyed: the manager's queue may still read while the process exits.
const std::shared_ptr<const BeaconResponseV3>& missingV3() {
  // The mark is recognised by its address, not its content, so an equal but separately made empty
  // document is never taken for it. It is not null because a null entry means that the file has
  // not been looked at.
  static const auto& missing = *new const std::shared_ptr<const BeaconResponseV3>(
      std::make_shared<const BeaconResponseV3>());
  return missing;
}

// Only version 3 has such a mark. The branch is chosen at compile time because pointers to the two
// document types cannot be compared with each other.
template <class Document>
bool isMissingMark(const std::shared_ptr<const Document>& cached) {
  if constexpr (std::is_same_v<Document, BeaconResponseV3>) {
    return cached == missingV3();
  } else {
    (void)cached;
    return false;
  }
}

}  // namespace

// Three outcomes: no value means the cache knows nothing and the file must be read, a null pointer
// means the file is known to be missing, and otherwise it is the document.
template <class Document>
std::optional<std::shared_ptr<const Document>> ConfigManager::cachedAnswer(
    std::atomic<std::shared_ptr<const Document>> ConfigCache::*entry) const {
  // Loaded once, so that both tests and the returned pointer concern the same document even if
  // another thread replaces the entry meanwhile.
  auto cached = (cache_.*entry).load();
  if (!cached) return std::nullopt;
  if (!isMissingMark(cached)) return cached;
  // The file is known to be missing: the read's line, without going to the file.
  logNoConfigFound();
  return nullptr;
}

// Takes the queue only when the cache has no answer. Must not be called from work already on the
// queue; readConfigSynced is the form for that.
template <class Document>
std::shared_ptr<const Document> ConfigManager::snapshot(
    std::atomic<std::shared_ptr<const Document>> ConfigCache::*entry) const {
  if (auto answer = cachedAnswer(entry)) return *answer;
  return queue_.syncReturning([this, entry] { return readConfigSynced(entry); });
}

// The caller shares ownership of the snapshot, so it stays valid and unchanged after the cache
// moves on to a newer document.
std::shared_ptr<const BeaconResponseV4> ConfigManager::snapshotV4() const {
  return snapshot(&ConfigCache::configV4);
}

std::shared_ptr<const BeaconResponseV3> ConfigManager::storedSnapshotV3() const {
  return snapshot(&ConfigCache::configV3);
}

std::optional<BeaconResponseV4> ConfigManager::readConfigV4() const {
  const auto document = snapshotV4();
  return document ? std::optional(*document) : std::nullopt;
}

std::optional<BeaconResponseV3> ConfigManager::readStoredConfigV3() const {
  const auto document = storedSnapshotV3();
  return document ? std::optional(*document) : std::nullopt;
}

// The document as readers should see it. Merging needs readStoredConfigV3 instead, since the
// adjusted time stamp and capture value would otherwise be written back.
std::optional<BeaconResponseV3> ConfigManager::readConfigV3() const {
  std::optional<BeaconResponseV3> document = readStoredConfigV3();
  if (document) document = adjustedForReading(std::move(*document));
  return document;
}

// Const because reads fill the cache as well. The document is stored before the generation rises:
// in the other order captureOn could compute its answer from the old document and keep it under
// the new generation.
template <class Document>
void ConfigManager::setCached(std::atomic<std::shared_ptr<const Document>> ConfigCache::*entry,
                              std::shared_ptr<const Document> document) const {
  (cache_.*entry).store(std::move(document));
  // A new generation with the answer not known.
  std::uint64_t state = capture_.load();
  // The low two bits hold the answer (0 unknown, 1 off, 2 on) and the rest the generation. State 6
  // is generation 1 with "on" and becomes 8, generation 2 with nothing known. A failed exchange
  // reloads the state, so no other thread's step is lost.
  while (!capture_.compare_exchange_weak(state, ((state >> 2) + 1) << 2)) {
  }
}

template <class Document>
std::shared_ptr<const Document> ConfigManager::readConfigSynced(
    std::atomic<std::shared_ptr<const Document>> ConfigCache::*entry) const {
  // Asked again on the queue, because another reader may have filled the entry while this one
  // waited for its turn.
  if (auto answer = cachedAnswer(entry)) return *answer;
  const bool bp4Config = std::is_same_v<Document, BeaconResponseV4>;
  bool missing = false;
  std::optional<Bytes> data = readDataSynced(bp4Config, &missing);
  if (!data) {
    // Only a file that is really absent gets the mark. After a failed read the entry stays empty,
    // so the next reader tries the file again.
    if constexpr (std::is_same_v<Document, BeaconResponseV3>) {
      if (missing) setCached(entry, missingV3());
    }
    return nullptr;
  }
  auto decoded = Document::sanitizedFrom(*data, SanitizationOption::storedConfig);
  if (!decoded) {
    logger_->severe(
        kConfigCategory, __FILE__, __LINE__,
        "Failed to read beacon response config with error: " + decoded.error().description());
    // Text that is not UTF-8 is logged as an empty string; the hexadecimal line after it carries
    // the bytes in either case.
    const std::string_view text = beacon_response_detail::textOf(*data);
    logger_->severe(
        kConfigCategory, __FILE__, __LINE__,
        "File content as string: " + (isUTF8(text) ? std::string(text) : std::string()));
    logger_->severe(kConfigCategory, __FILE__, __LINE__, "Raw file content: " + hexString(*data));
    logger_->severe(kConfigCategory, __FILE__, __LINE__,
                    "Configs can't be parsed. They might have been modified externally. Removing "
                    "the config files, which can lead to data loss.");
    // One undecodable document costs both files, whichever of the two was being read. The removals
    // also reset both cache entries.
    removeConfigV3Synced();
    removeConfigV4Synced();
    return nullptr;
  }
  auto document = std::make_shared<const Document>(std::move(decoded).value());
  setCached(entry, document);
  return document;
}

void ConfigManager::logNoConfigFound() const {
  logger_->info(kConfigCategory, __FILE__, __LINE__, "No config found (might be a clean run)");
}

// Gives no data in three cases: no file, an item refused as not the agent's own, or a failed read.
// Only the first sets the missing flag, which the caller needs to tell lasting absence from a
// failure.
std::optional<Bytes> ConfigManager::readDataSynced(bool bp4Config, bool* missing) const {
  const std::string path = pathOf(bp4Config ? configFileNameV4 : configFileNameV3);
  if (!fileManager_->fileExistsAtPath(path)) {
    logNoConfigFound();
    if (missing != nullptr) *missing = true;
    return std::nullopt;
  }
  platform::FileError error;
  std::optional<Bytes> data =
      fileManager_->contentsOfStoredFileAtPath(path, kLargestConfigFileBytes, &error);
  if (data) return data;
  if (platform::isRefusedStoredItem(error)) {
    // Not a file this agent wrote (a link, no regular file, too large): skipped and removed,
    // through no link.
    logger_->warning(kConfigCategory, __FILE__, __LINE__,
                     "Skipping stored beacon response config: " + error.description());
    fileManager_->removeStoredItemAtPath(path, nullptr);
  } else {
    // Here the file stays in place, since a later attempt may succeed.
    logger_->warning(kConfigCategory, __FILE__, __LINE__,
                     "Failed to read beacon response config: " + error.description());
  }
  return data;
}

// Writing and removing
// -----------------------------------------------------------------------------

std::optional<ValueDict> ConfigManager::persistableDictionary(const BeaconResponse& config) const {
  std::optional<ValueDict> dict = config.asDictionary();
  if (!dict || !platform::JSONSerialization::isValidJSONObject(Value(*dict))) {
    logger_->warning(kConfigCategory, __FILE__, __LINE__,
                     "Unable to persist beacon response config. It's not a valid json object: " +
                         config.description());
    return std::nullopt;
  }
  return dict;
}

// Enters the queue itself; code already running there uses persistSynced.
void ConfigManager::persist(const BeaconResponse& config) {
  const std::optional<ValueDict> dict = persistableDictionary(config);
  if (!dict) return;
  const bool bp4Config = config.isV4();
  queue_.sync([&] { persistSynced(*dict, bp4Config); });
}

void ConfigManager::persistSynced(const ValueDict& dict, bool bp4Config) {
  auto data = platform::JSONSerialization::dataWithJSONObject(Value(dict));
  if (!data) {
    logger_->warning(kConfigCategory, __FILE__, __LINE__,
                     "Failed to serialize beacon response config: " + Value(dict).description());
  } else {
    // Written whole into a temporary file that replaces the old one, so a reader never sees a
    // half-written document.
    const std::string path = pathOf(bp4Config ? configFileNameV4 : configFileNameV3);
    // The limit is the one readDataSynced reads with, so no file is written that the next read
    // would refuse and remove. A document of exactly the limit still fits.
    if (data->size() <= kLargestConfigFileBytes &&
        fileManager_->createFileAtPath(path, Bytes(data->begin(), data->end()))) {
      fileManager_->setExcludedFromBackup(path, true);
    }
  }
  // Emptied whether or not the write succeeded, so the next read reflects what the file really
  // holds. The processing methods put their document back right afterwards.
  if (bp4Config) {
    setCached(&ConfigCache::configV4, {});
  } else {
    setCached(&ConfigCache::configV3, {});
  }
}

void ConfigManager::removeConfigV3() {
  queue_.sync([this] { removeConfigV3Synced(); });
}

void ConfigManager::removeConfigV4() {
  queue_.sync([this] { removeConfigV4Synced(); });
}

void ConfigManager::removeConfigV3Synced() const {
  const std::string current = pathOf(configFileNameV3);
  const std::string legacy = pathOf(configFileNameV3Legacy);
  // Follows only the current file name, the one readDataSynced opens. A legacy file that cannot be
  // removed therefore does not keep the entry from being marked as missing.
  bool gone = true;
  if (fileManager_->fileExistsAtPath(current)) {
    // If the removal fails the entry is emptied instead of marked, and the next reader looks at
    // the file again.
    gone = removeFileSynced(current, "Failed to remove bpv3 config: ");
  } else if (fileManager_->fileExistsAtPath(legacy)) {
    removeFileSynced(legacy, "Failed to remove bpv3 config: ");
  }
  // With the file gone, readers need not look for it again.
  setCached(&ConfigCache::configV3, gone ? missingV3() : nullptr);
}

void ConfigManager::removeConfigV4Synced() const {
  const std::string path = pathOf(configFileNameV4);
  if (fileManager_->fileExistsAtPath(path))
    removeFileSynced(path, "Failed to remove bpv4 config: ");
  // Version 4 has no missing mark, so the next reader checks for the file again.
  setCached(&ConfigCache::configV4, {});
}

bool ConfigManager::removeFileSynced(const std::string& path, const char* failureText) const {
  platform::FileError error;
  // Through no link: a linked configuration folder keeps what it holds.
  if (fileManager_->removeStoredItemAtPath(path, &error)) return true;
  logger_->warning(kConfigCategory, __FILE__, __LINE__, failureText + error.description());
  return false;
}

// The stored documents decide which generation is written, so they are asked before anything is
// overwritten. The version 4 default has revision 0, and a full server document of revision 0 or
// higher replaces it whole.
void ConfigManager::resetConfigToDefault() {
  if (gen3Enabled()) {
    persist(BeaconResponseV4::basicResponse());
  } else {
    persist(BeaconResponseV3::basicResponse());
  }
}

// Questions
// ----------------------------------------------------------------------------------------

bool ConfigManager::didChangeEnvironment() const {
  std::optional<std::string> storedId;
  // The version 4 identifier comes first. A version 4 document without one does not end the search
  // but falls through to version 3.
  if (auto v4 = readConfigV4(); v4 && v4->appConfig && v4->appConfig->applicationId) {
    storedId = v4->appConfig->applicationId;
  } else if (auto v3 = readConfigV3(); v3 && v3->appConfig) {
    storedId = v3->appConfig->applicationId;
  }
  if (!storedId) {
    logger_->info(kConfigCategory, __FILE__, __LINE__, "No config found, so environment did not change");
    return false;
  }
  return propertyManager_->applicationId() != *storedId;
}

// A flag set in either document is enough. Without a flag, version 4 must be the only document
// stored: with both stored, or with none, the answer is false.
bool ConfigManager::gen3Enabled() const {
  const auto v3 = storedSnapshotV3();
  const auto v4 = snapshotV4();
  if (v3 && v3->appConfig && v3->appConfig->gen3Enabled.value_or(false)) return true;
  if (v4 && v4->appConfig && v4->appConfig->bp3Config &&
      v4->appConfig->bp3Config->gen3Enabled.value_or(false)) {
    return true;
  }
  return v4 && !v3;
}

namespace {
// Only the exact entry "all" counts; a list naming other kinds leaves touch, rotation and gesture
// capture all off.
bool capturesAll(const std::shared_ptr<const BeaconResponseV4>& v4) {
  if (!v4 || !v4->appConfig) return false;
  const auto& kinds = v4->appConfig->userInteractionCapture;
  return std::find(kinds.begin(), kinds.end(), "all") != kinds.end();
}
}  // namespace

bool ConfigManager::isTouchUserInteractionEnabled() const { return capturesAll(snapshotV4()); }
bool ConfigManager::isRotationUserInteractionEnabled() const { return capturesAll(snapshotV4()); }
bool ConfigManager::isGestureUserInteractionEnabled() const { return capturesAll(snapshotV4()); }

// Version 4 takes precedence, but only with an application part. No value means that neither
// document has one, and the callers choose their own default for that.
std::optional<bool> ConfigManager::storedCapture() const {
  if (const auto v4 = snapshotV4(); v4 && v4->appConfig) return v4->appConfig->capture;
  // A version 3 document reads with capture on.
  if (const auto v3 = storedSnapshotV3(); v3 && v3->appConfig) return true;
  return std::nullopt;
}

bool ConfigManager::captureOn() const {
  std::uint64_t state = capture_.load();
  // The quick path: one atomic load and no document access once an answer is kept for the current
  // generation.
  if ((state & 3) != 0) return (state & 3) == 2;
  const bool on = storedCapture().value_or(false);
  // Kept only when no change came in between (the generation is the same).
  capture_.compare_exchange_strong(state, state | (on ? 2 : 1));
  return on;
}

// With nothing stored the agent counts as enabled, whereas captureOn answers false in the same
// situation.
bool ConfigManager::agentStatus() const { return storedCapture().value_or(true); }

// On unless a stored version 4 application part says otherwise.
bool ConfigManager::traceContextEnabled() const {
  const auto v4 = snapshotV4();
  return v4 && v4->appConfig ? v4->appConfig->traceContext : true;
}

// A missing document, environment part or prefix all give an empty string, so callers cannot tell
// these cases apart.
std::string ConfigManager::traceStateKeyPrefix() const {
  const auto v4 = snapshotV4();
  if (!v4 || !v4->environmentConfig) return std::string();
  return v4->environmentConfig->tracestateKeyPrefix.value_or(std::string());
}

}  // namespace qvx

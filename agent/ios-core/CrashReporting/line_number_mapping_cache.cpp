/*
 * Stores the SwiftUI line number mapping through an item store and later reads it back to attach
 * to crash reports. Caching writes the bytes as given; the checks happen on loading, where
 * lineMapping() is the one path that reads the file and the attaching methods build on it. A
 * separate trimmer works on mapping text alone and shortens its entry list to a byte limit,
 * sharing no state with the store.
 */
#include "agent/ios-core/Contracts/line_number_mapping_cache.h"

#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Persistence/ItemStore/Common/item_store.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring_event_name.h"
#include "agent/ios-core/UserSessions/version_provider.h"
#include "platform/foundation/values/json_serialization.h"
#include "platform/foundation/values/text.h"

namespace qvx {

namespace {

// Starts with one empty part, so the result is never empty and empty fields are kept: "1..2" gives
// "1", "", "2", and "" gives one empty part.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

}  // namespace

LineNumberMappingCacheStore::LineNumberMappingCacheStore(
    std::shared_ptr<ItemStoreProtocol> itemStore, platform::URL fileURL,
    std::shared_ptr<VersionProviding> versionProvider, std::shared_ptr<LoggerProtocol> logger)
    : itemStore_(std::move(itemStore)),
      fileURL_(std::move(fileURL)),
      versionProvider_(std::move(versionProvider)),
      logger_(std::move(logger)) {}

void LineNumberMappingCacheStore::cacheLineMapping(const std::string& mapping) {
  logger_->info(LogCategory::crash, __FILE__, __LINE__, "Caching SwiftUI line number mapping");
  itemStore_->persist(platform::Bytes(mapping.begin(), mapping.end()), fileURL_);
}

// A missing mapping is logged and leaves the store untouched; it does not clear what was cached
// before.
void LineNumberMappingCacheStore::cacheLineMappingObjc(const std::optional<std::string>& mapping) {
  if (!mapping) {
    logger_->info(LogCategory::crash, __FILE__, __LINE__, "mapping is nil");
    return;
  }
  cacheLineMapping(*mapping);
}

// Returns the stored text unchanged, or nothing if it is absent, not UTF-8, empty, or has no
// string under "instrumentorVersion". An incompatible version only causes a warning, and the
// mapping is still returned.
std::optional<std::string> LineNumberMappingCacheStore::lineMapping() {
  logger_->info(LogCategory::crash, __FILE__, __LINE__, "Loading cached Swift line number mapping");
  const auto data = itemStore_->read(fileURL_);
  if (!data) return std::nullopt;
  std::string text(data->begin(), data->end());
  if (!platform::isValidUTF8(text)) {
    logger_->warning(LogCategory::crash, __FILE__, __LINE__,
                     "Could not convert mapping data to string");
    return std::nullopt;
  }
  if (text.empty()) return std::nullopt;

  // Stays unset on every failure below, so text that fails to parse logs the decoding warning and
  // then the severe missing-version event too, while valid JSON that is no dictionary logs only
  // the latter.
  std::optional<std::string> version;
  const auto parsed = platform::JSONSerialization::jsonObjectWithData(text);
  if (!parsed) {
    logger_->warning(LogCategory::crash, __FILE__, __LINE__,
                     "Could not decode line number mapping due to " + parsed.error());
  } else if (const auto* document = parsed.value().dictPtr()) {
    const auto found = document->find("instrumentorVersion");
    if (found != document->end() && found->second.stringPtr()) version = *found->second.stringPtr();
  }
  if (!version) {
    logger_->severe(LogCategory::crash, __FILE__, __LINE__,
                    "Could not fetch instrumentor version from line number mapping.",
                    SelfMonitoringEventName::coreAgentLineMappingVersionNotAvailable);
    return std::nullopt;
  }
  if (!isAgentVersionCompatible(*version)) {
    logger_->warning(LogCategory::crash, __FILE__, __LINE__,
                     "SwiftUI Instrumentor version " + *version + " does not match " +
                         versionProvider_->agentVersion());
  }
  return text;
}

bool LineNumberMappingCacheStore::isAgentVersionCompatible(const std::string& version) const {
  const auto parts = split(version, '.');
  if (parts.size() < 4) {
    logger_->warning(LogCategory::crash, __FILE__, __LINE__,
                     "Invalid version format for instrumentor version " + version);
    return false;
  }
  return parts[0] == std::to_string(versionProvider_->major()) &&
         parts[1] == std::to_string(versionProvider_->sprint());
}

// Without a usable mapping the report comes back unchanged. The mapping is loaded anew on each
// call.
std::string LineNumberMappingCacheStore::attachingLineMappingIfAvailable(
    const std::string& report) {
  const auto mapping = lineMapping();
  if (!mapping) return report;
  logger_->info(LogCategory::crash, __FILE__, __LINE__, "Attatching SwiftUI line number mapping");
  return report + "\n\n# SwiftUI Mapping: " + *mapping;
}

// A missing report becomes an empty string, and the mapping is not loaded for it.
std::string LineNumberMappingCacheStore::attachingLineMappingIfAvailableObjc(
    const std::optional<std::string>& report) {
  if (!report) {
    logger_->info(LogCategory::crash, __FILE__, __LINE__, "report is nil");
    return "";
  }
  return attachingLineMappingIfAvailable(*report);
}

// Returns nothing when the input is not a JSON dictionary with a "mappings" array. Otherwise the
// result tells whether the text fits, was cut to its leading entries, or cannot fit with even one
// entry.
std::optional<LineOffsetsTrimmer::Result> LineOffsetsTrimmer::trimMapping(
    std::string_view mapping, std::int64_t maxLengthInBytes) {
  if (mapping.empty()) return std::nullopt;
  auto parsed = platform::JSONSerialization::jsonObjectWithData(mapping);
  if (!parsed) return std::nullopt;
  const auto* document = parsed.value().dictPtr();
  if (document == nullptr || document->empty()) return std::nullopt;
  const auto found = document->find("mappings");
  if (found == document->end() || found->second.arrayPtr() == nullptr) return std::nullopt;
  // Refers into the parsed value, which has to stay alive until the search ends.
  const platform::ValueArray& entries = *found->second.arrayPtr();

  // The signed cast keeps a negative limit negative, so nothing fits it. In the fitting case the
  // result carries no text, and the caller goes on using its own input.
  if (static_cast<std::int64_t>(mapping.size()) <= maxLengthInBytes) {
    return Result{Result::Case::fitsAsIs, {}, 0, 0};
  }
  // Binary search for the longest prefix that fits, relying on the output growing with each entry.
  // With 10 entries and room for 3, it tries 5 (too big), 2 (fits), 3 (fits), 4 (too big) and
  // keeps 3.
  const auto n = static_cast<std::int64_t>(entries.size());
  std::int64_t low = 0;
  std::int64_t high = n;
  std::int64_t best = 0;
  std::optional<std::string> bestText;
  platform::ValueDict candidate = *document;
  while (low <= high) {
    const std::int64_t mid = (low + high) / 2;
    // Only the entry list is replaced, so the other keys, the version among them, survive trimming
    // and count towards the size.
    candidate["mappings"] =
        platform::ValueArray(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(mid));
    auto written = platform::JSONSerialization::dataWithJSONObject(candidate);
    if (written && static_cast<std::int64_t>(written.value().size()) <= maxLengthInBytes) {
      best = mid;
      bestText = std::move(written).value();
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  // A document that fits only with an empty list has best at 0 and counts as no fit. On success
  // the total and the kept number of entries are returned with the text.
  if (best > 0 && bestText) return Result{Result::Case::trimmed, std::move(*bestText), n, best};
  return Result{Result::Case::noMappingFits, {}, 0, 0};
}

}  // namespace qvx

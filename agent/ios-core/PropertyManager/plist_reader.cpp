/*
 * Loads raw configuration dictionaries from a bundle and logs what it found. The overloads without
 * a parameter look up the main bundle and pass it to the overloads that take one, so both routes
 * share the same reading and logging. Failure is not reported to the caller: a missing bundle,
 * file or dictionary ends as an empty result. Values are handed on as read, without type checks,
 * and nothing is kept between calls.
 */
#include "agent/ios-core/PropertyManager/plist_reader.h"

#include <optional>
#include <string>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/PropertyManager/property_log_text.h"
#include "platform/foundation/system/bundle.h"
#include "platform/foundation/values/property_list_serialization.h"

namespace qvx {
namespace {

// The resource as a dictionary (all keys are texts in a ValueDict), or nothing.
std::optional<platform::ValueDict> readDictionary(const platform::Bundle& bundle,
                                                  const std::string& name) {
  std::optional<std::string> path = bundle.pathForResource(name, "plist");
  if (!path) return std::nullopt;
  auto contents = platform::PropertyListSerialization::propertyListWithContentsOfFile(*path);
  // A file that fails to parse and one whose root is, say, an array are treated like a missing
  // file, so the caller needs a single fallback.
  if (!contents.ok() || !contents->isDict()) return std::nullopt;
  return *contents->dictPtr();
}

}  // namespace

PlistReader::PlistReader(std::shared_ptr<LoggerProtocol> logger) : logger_(std::move(logger)) {}

platform::ValueDict PlistReader::readInfoPlist() const {
  std::shared_ptr<platform::Bundle> bundle = platform::Bundle::main();
  // The bundle may be null, so it is checked before being dereferenced for the overload.
  if (!bundle) {
    if (logger_) {
      logger_->warning(LogCategory::configuration, __FILE__, __LINE__,
                       "Couldn't load data from Info.plist");
    }
    return {};
  }
  return readInfoPlist(*bundle);
}

platform::ValueDict PlistReader::readQuorvanePlists() const {
  std::shared_ptr<platform::Bundle> bundle = platform::Bundle::main();
  if (!bundle) {
    if (logger_) {
      logger_->info(LogCategory::configuration, __FILE__, __LINE__,
                    "Loading raw properties from Quorvane.plist: {}");
    }
    return {};
  }
  return readQuorvanePlists(*bundle);
}

platform::ValueDict PlistReader::readInfoPlist(const platform::Bundle& bundle) const {
  const platform::ValueDict* info = bundle.infoDictionary().dictPtr();
  if (info == nullptr) {
    if (logger_) {
      logger_->warning(LogCategory::configuration, __FILE__, __LINE__,
                       "Couldn't load data from Info.plist");
    }
    return {};
  }
  if (logger_) {
    logger_->info(LogCategory::configuration, __FILE__, __LINE__,
                  "Loading raw properties from Info.plist: " + describeProperties(*info));
  }
  return *info;
}

platform::ValueDict PlistReader::readQuorvanePlists(const platform::Bundle& bundle) const {
  // Without a readable file this starts as an empty dictionary, which is still logged and
  // returned.
  platform::ValueDict result = readDictionary(bundle, "Quorvane").value_or(platform::ValueDict{});
  // The lower-case file replaces the upper-case one as a whole.
  if (std::optional<platform::ValueDict> lower = readDictionary(bundle, "quorvane")) {
    // No merging: with {A, B} in the upper-case file and {A} in the lower-case one, the result
    // holds A alone.
    result = std::move(*lower);
  }
  if (logger_) {
    logger_->info(LogCategory::configuration, __FILE__, __LINE__,
                  "Loading raw properties from Quorvane.plist: " + describeProperties(result));
  }
  return result;
}

}  // namespace qvx

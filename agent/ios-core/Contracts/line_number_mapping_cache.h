#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/system/url.h"

namespace qvx {

class ItemStoreProtocol;
class LoggerProtocol;
class VersionProviding;

// The line-number mapping of the app's declarative views, attached to crash, hang and exception
// reports.
class LineNumberMappingCache {
 public:
  virtual ~LineNumberMappingCache() = default;
  virtual void cacheLineMapping(const std::string& mapping) = 0;
  virtual void cacheLineMappingObjc(const std::optional<std::string>& mapping) = 0;
  virtual std::optional<std::string> lineMapping() = 0;
  virtual std::string attachingLineMappingIfAvailable(const std::string& report) = 0;
  virtual std::string attachingLineMappingIfAvailableObjc(
      const std::optional<std::string>& report) = 0;
};

// Keeps the mapping in one file and reads it again on every request.
class LineNumberMappingCacheStore final : public LineNumberMappingCache {
 public:
  LineNumberMappingCacheStore(std::shared_ptr<ItemStoreProtocol> itemStore, platform::URL fileURL,
                              std::shared_ptr<VersionProviding> versionProvider,
                              std::shared_ptr<LoggerProtocol> logger);

  void cacheLineMapping(const std::string& mapping) override;
  void cacheLineMappingObjc(const std::optional<std::string>& mapping) override;
  std::optional<std::string> lineMapping() override;
  std::string attachingLineMappingIfAvailable(const std::string& report) override;
  std::string attachingLineMappingIfAvailableObjc(
      const std::optional<std::string>& report) override;

 private:
  bool isAgentVersionCompatible(const std::string& version) const;

  std::shared_ptr<ItemStoreProtocol> itemStore_;
  platform::URL fileURL_;
  std::shared_ptr<VersionProviding> versionProvider_;
  std::shared_ptr<LoggerProtocol> logger_;
};

// Shortens a mapping document to a byte limit by keeping the first entries of "mappings".
struct LineOffsetsTrimmer {
  struct Result {
    enum class Case { fitsAsIs, noMappingFits, trimmed };
    Case kind = Case::fitsAsIs;
    std::string text;
    std::int64_t originalCount = 0;
    std::int64_t keptCount = 0;
  };
  // Nothing when the text is not a JSON object with a "mappings" array.
  static std::optional<Result> trimMapping(std::string_view mapping,
                                           std::int64_t maxLengthInBytes);
};

}  // namespace qvx

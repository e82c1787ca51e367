#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/values/value.h"
#include "tools/symbol-client/Sources/qvx_property.h"

namespace qvx::symbols {

enum class QVXCommand : std::int32_t { none = 0, del = 1, info = 2, status = 3, upload = 4, decode = 5 };
enum class QVXOperatingSystem : std::int32_t { NotSpecified = 0, IOS = 1, ANDROID = 2, TVOS = 3 };
enum class QVXInputType : std::int32_t {
  UNKNOWN = 0,
  xcarchive = 1,
  dsym = 2,
  file = 3,
  dSYMsCollection = 4,
  systemFrameworkCollection = 5,
  NeedsResolving = 6,
};
enum class QVXSymbolProcessing : std::int32_t { basic = 0, line = 1 };

using OptionalText = std::optional<std::string>;

// The text, or "(null)" when absent: how log lines and messages print an option not given.
inline std::string orNull(const OptionalText& text) {
  return text.value_or("(null)");
}

// The validated options of one run, built once from the merged option dictionary. Texts are
// optional: an option that was not given stays absent (and prints "(null)").
class QVXRuntimeOptions {
 public:
  // All fields zero or absent.
  QVXRuntimeOptions() = default;

  // Checks the options in their fixed order. The first problem is logged (SEVERE, Config), kept
  // in lastFailReason() and answered with null; nothing later is checked.
  static std::shared_ptr<QVXRuntimeOptions> initWithOptions(const platform::ValueDict& options);

  // True when the target platform is iOS or tvOS.
  bool isAppleOS() const {
    return os() == QVXOperatingSystem::IOS || os() == QVXOperatingSystem::TVOS;
  }

  // The value of the first key whose value is present and is not an empty text or data; null when
  // no key qualifies. Values of other kinds are answered as they are.
  static const platform::Value* getOptionValue(const platform::ValueDict& options,
                                               const std::vector<std::string>& keys);
  // A copy whose texts lose blanks and line breaks at both ends; those of the excluded keys lose
  // only line breaks. Other values are copied unchanged.
  static platform::ValueDict trimValuesOfDict(const platform::ValueDict& options,
                                              const std::vector<std::string>& excludeKeys);
  static bool equalsToSome(std::string_view text, const std::vector<std::string>& list);
  // "-" followed by one of the command aliases.
  static bool isCmd(std::string_view argument);
  // The first element of the greatest length; nothing for an empty list.
  static std::optional<std::string> getLongestElement(const std::vector<std::string>& list);
  static std::string cmdToString(QVXCommand command);
  static std::string inputTypeToString(QVXInputType type);
  static std::string osToString(QVXOperatingSystem os);

  // The class-wide settings source that the diagnostics settings are read from.
  static void setDefaultBundleOrOptions(std::optional<platform::ValueDict> source);
  static const std::optional<platform::ValueDict>& getDefaultBundleOrOptions();
  // The text of the last option error; cleared when a build starts.
  static const std::string& lastFailReason();

  QVX_PROPERTY(bool, isOptionsValid, setIsOptionsValid)
  QVX_PROPERTY(bool, isVerbose, setIsVerbose)
  QVX_PROPERTY(bool, allowAnyCert, setAllowAnyCert)
  QVX_PROPERTY(bool, printMap, setPrintMap)
  QVX_PROPERTY(bool, usePlainArchitecture, setUsePlainArchitecture)
  QVX_PROPERTY(bool, addMangledNamesInExtract, setAddMangledNamesInExtract)
  QVX_PROPERTY(bool, addExtraInfoInExtract, setAddExtraInfoInExtract)
  QVX_PROPERTY(bool, bundleInfoProvided, setBundleInfoProvided)
  QVX_PROPERTY(QVXCommand, commmand, setCommmand)
  QVX_PROPERTY(QVXInputType, inputType, setInputType)
  QVX_PROPERTY(QVXOperatingSystem, os, setOs)
  QVX_PROPERTY(QVXSymbolProcessing, symbolProcessing, setSymbolProcessing)
  QVX_PROPERTY(OptionalText, server, setServer)
  QVX_PROPERTY(OptionalText, inputPath, setInputPath)
  QVX_PROPERTY(OptionalText, tempDir, setTempDir)
  QVX_PROPERTY(OptionalText, appName, setAppName)
  QVX_PROPERTY(OptionalText, version, setVersion)
  QVX_PROPERTY(OptionalText, versionsOlderThan, setVersionsOlderThan)
  QVX_PROPERTY(OptionalText, extractZipFilename, setExtractZipFilename)
  QVX_PROPERTY(std::int64_t, maxSymbolSize, setMaxSymbolSize)
  QVX_PROPERTY(std::optional<std::vector<std::string>>, excludeFiles, setExcludeFiles)
  QVX_PROPERTY(OptionalText, appQVXId, setAppQVXId)
  QVX_PROPERTY(OptionalText, appQVXToken, setAppQVXToken)
  QVX_PROPERTY(OptionalText, bundleId, setBundleId)
  QVX_PROPERTY(OptionalText, versionStr, setVersionStr)
  QVX_PROPERTY(OptionalText, outputDirectory, setOutputDirectory)
};

}  // namespace qvx::symbols

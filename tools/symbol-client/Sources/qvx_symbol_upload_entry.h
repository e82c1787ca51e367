#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/symbol-client/Sources/qvx_property.h"
#include "tools/symbol-client/Sources/qvx_runtime_options.h"

namespace qvx::symbols {

// One file that the tool writes, sends or reports: an extract, the archive of all extracts, or a
// file given as it is. A new entry's texts are empty; a text set to nothing prints "(null)".
class QVXSymbolUploadEntry {
 public:
  // os NotSpecified, texts empty, sizes 0, neither bypassed nor sent.
  QVXSymbolUploadEntry();
  virtual ~QVXSymbolUploadEntry() = default;

  virtual std::string description() const;

  QVX_PROPERTY(bool, uploadSuccess, setUploadSuccess)
  QVX_PROPERTY(bool, bypassUpload, setBypassUpload)
  QVX_PROPERTY(QVXOperatingSystem, os, setOs)
  QVX_PROPERTY(OptionalText, appName, setAppName)
  QVX_PROPERTY(OptionalText, appNameExtension, setAppNameExtension)
  QVX_PROPERTY(OptionalText, appVersion, setAppVersion)
  QVX_PROPERTY(OptionalText, bundleShortVersion, setBundleShortVersion)
  QVX_PROPERTY(OptionalText, extractFileName, setExtractFileName)
  QVX_PROPERTY(std::uint64_t, sizeUncompressed, setSizeUncompressed)
  QVX_PROPERTY(std::uint64_t, sizeCompressed, setSizeCompressed)
  QVX_PROPERTY(OptionalText, additionalInfo, setAdditionalInfo)

 protected:
  // The last part of a description: the note, marked when the file is not sent by itself.
  std::string noteText() const;
};

// An extract of one (dSYM, architecture) pair, or the archive of all extracts ("BUNDLE").
class QVXSymbolUploadEntryIos : public QVXSymbolUploadEntry {
 public:
  // The base initialisation, then time 0, texts empty and counters 0.
  QVXSymbolUploadEntryIos();

  std::string description() const override;

  QVX_PROPERTY(double, appTimestampSince1970, setAppTimestampSince1970)
  QVX_PROPERTY(OptionalText, architecture, setArchitecture)
  QVX_PROPERTY(OptionalText, uuid, setUuid)
  QVX_PROPERTY(std::uint64_t, numSourceFiles, setNumSourceFiles)
  QVX_PROPERTY(std::uint64_t, numClassNames, setNumClassNames)
  QVX_PROPERTY(std::uint64_t, numSymbols, setNumSymbols)
  QVX_PROPERTY(std::uint64_t, numSymbolsSkipped, setNumSymbolsSkipped)
  QVX_PROPERTY(std::uint64_t, numSymbolsNotClosed, setNumSymbolsNotClosed)
  QVX_PROPERTY(OptionalText, extractZipFileName, setExtractZipFileName)
  QVX_PROPERTY(OptionalText, extractUncompressedFileName, setExtractUncompressedFileName)
  QVX_PROPERTY(OptionalText, processedBundleIndentifier, setProcessedBundleIndentifier)
};

}  // namespace qvx::symbols

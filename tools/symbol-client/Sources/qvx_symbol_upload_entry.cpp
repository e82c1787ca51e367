/*
 * Gives upload entries their starting values and turns them into readable text. Each constructor
 * puts an empty text into the text fields its own class declares, base first, so a new entry
 * prints blanks rather than "(null)". Both descriptions end with the same note, which is where a
 * bypassed upload shows.
 */
#include "tools/symbol-client/Sources/qvx_symbol_upload_entry.h"

#include "platform/foundation/values/date.h"
#include "platform/foundation/values/format.h"

namespace qvx::symbols {

QVXSymbolUploadEntry::QVXSymbolUploadEntry() {
  setOs(QVXOperatingSystem::NotSpecified);
  // The braced list needs one common pointer type, so it takes only text setters declared in this
  // class. A new text property has to join it to start out empty.
  for (auto setter : {&QVXSymbolUploadEntry::setAppName, &QVXSymbolUploadEntry::setAppNameExtension,
                      &QVXSymbolUploadEntry::setAppVersion,
                      &QVXSymbolUploadEntry::setBundleShortVersion,
                      &QVXSymbolUploadEntry::setExtractFileName,
                      &QVXSymbolUploadEntry::setAdditionalInfo}) {
    (this->*setter)(std::string());
  }
}

std::string QVXSymbolUploadEntry::noteText() const {
  if (bypassUpload()) return platform::format("*Not Uploaded* %@", additionalInfo());
  // The note is passed as an argument, so a percent sign inside it is not read as a placeholder.
  return platform::format("%@", additionalInfo());
}

std::string QVXSymbolUploadEntry::description() const {
  return platform::format(
      "<%@ %p> os:%@ appName:%@ appVersion:%@ sizeUncompressed:%lu sizeCompressed:%lu "
      "extractFileName:%@ %@",
      "QVXSymbolUploadEntry", static_cast<const void*>(this), QVXRuntimeOptions::osToString(os()),
      appName(), appVersion(), sizeUncompressed(), sizeCompressed(), extractFileName(),
      noteText());
}

QVXSymbolUploadEntryIos::QVXSymbolUploadEntryIos() {
  // The base constructor has already filled the inherited texts; their setters have a different
  // pointer type and could not join this list.
  for (auto setter : {&QVXSymbolUploadEntryIos::setArchitecture, &QVXSymbolUploadEntryIos::setUuid,
                      &QVXSymbolUploadEntryIos::setExtractZipFileName,
                      &QVXSymbolUploadEntryIos::setExtractUncompressedFileName,
                      &QVXSymbolUploadEntryIos::setProcessedBundleIndentifier}) {
    (this->*setter)(std::string());
  }
}

std::string QVXSymbolUploadEntryIos::description() const {
  // Arguments match placeholders by position, so a new field needs its argument at the same place.
  return platform::format(
      "<%@ %p> os:%@\n appName:%@\n appVersion:%@\n appTimestampSince1970:%@\n architecture:%@\n "
      "uuid:%@\n numSourceFiles:%lu\n numClassNames:%lu\n numSymbols:%lu\n numSymbolsSkipped:%lu\n "
      "numSymbolsNotClosed:%lu\n sizeUncompressed:%lu\n sizeCompressed:%lu\n extractFileName:%@\n"
      "extractUncompressedFileName:%@ \n%@",
      "QVXSymbolUploadEntryIos", static_cast<const void*>(this),
      QVXRuntimeOptions::osToString(os()), appName(), appVersion(),
      platform::Date(appTimestampSince1970()), architecture(), uuid(), numSourceFiles(),
      numClassNames(), numSymbols(), numSymbolsSkipped(), numSymbolsNotClosed(),
      sizeUncompressed(), sizeCompressed(), extractFileName(), extractUncompressedFileName(),
      noteText());
}

}  // namespace qvx::symbols

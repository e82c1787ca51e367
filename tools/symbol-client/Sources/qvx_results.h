#pragma once

// What a command hands back, and the report printed for it.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/foundation/values/value.h"
#include "tools/symbol-client/Sources/qvx_runtime_options.h"
#include "tools/symbol-client/Sources/qvx_symbol_upload_entry.h"

namespace qvx::symbols {

using QVXUploadEntries = std::vector<std::shared_ptr<QVXSymbolUploadEntry>>;
// The service's parsed answer (info, status, delete) or the entries (decode, upload).
using QVXResultDetails = std::variant<std::monostate, platform::Value, QVXUploadEntries>;

class QVXResults {
 public:
  // "ERROR: Execution failed, rc=..." for a non-zero code, else the command's report and "\n".
  std::string formatResultsToString() const;

  std::string formatDeleteCmdResultsToString(const QVXResultDetails& details, int indent) const;
  std::string formatInfoCmdResultsToString(const QVXResultDetails& details, int indent) const;
  std::string formatStatusCmdResultsToString(const QVXResultDetails& details, int indent) const;
  std::string formatDecodeOnlyCmdResultsToString(const QVXResultDetails& details,
                                                 int indent) const;
  std::string formatUploadCmdResultsToString(const QVXResultDetails& details, int indent) const;
  // "yyyy-MM-dd HH:mm:ss" in the local time zone.
  static std::string formatDateToLocalTime(double secondsSince1970);

  QVX_PROPERTY(bool, success, setSuccess)
  QVX_PROPERTY(std::int64_t, responseCode, setResponseCode)
  QVX_PROPERTY(OptionalText, error, setError)
  QVX_PROPERTY(std::shared_ptr<const QVXRuntimeOptions>, runtimeOptions, setRuntimeOptions)
  QVX_PROPERTY(QVXResultDetails, details, setDetails)
};

}  // namespace qvx::symbols

/*
 * Turns the outcome of a run into the text printed for the user. A non-zero response code gives a
 * single error line; otherwise the command in the runtime options picks the report. Info and
 * status read the service's parsed answer out of the details, decode and upload read the entry
 * list, and delete needs nothing but the options. Details of another kind do not fail: lookups
 * give null and the report shows "(null)" or has no rows. The runtime options must be set before
 * the delete, decode or upload report is asked for, since those dereference them directly.
 */
#include "tools/symbol-client/Sources/qvx_results.h"

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "platform/foundation/values/text.h"
#include "tools/symbol-client/Sources/qvx_diagnostics.h"
#include "tools/symbol-client/Sources/qvx_runtime_options.h"

namespace qvx::symbols {

namespace {

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
// Formats in two passes: the first call writes nothing and returns the length, the second fills a
// string of just that size. A negative length, which reports an encoding error, gives an empty
// text.
std::string format(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  // Reading a va_list uses it up, so the measuring pass gets its own copy and `args` is still
  // fresh for the writing pass.
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, pattern, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  // The extra byte is for the terminator, which falls on the string's own closing null.
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, pattern, args);
  va_end(args);
  return text;
}

// Accepts null and gives null for a non-dictionary or a missing key, so lookups can be chained
// without checks in between. The pointer refers into `object` and lives no longer than it.
const platform::Value* member(const platform::Value* object, std::string_view key) {
  if (object == nullptr || object->dictPtr() == nullptr) return nullptr;
  const auto found = object->dictPtr()->find(key);
  return found == object->dictPtr()->end() ? nullptr : &found->second;
}

// Numbers in decimal, texts as they are, anything else "(null)".
std::string valueText(const platform::Value* value) {
  if (value == nullptr) return "(null)";
  if (value->isString()) return *value->asString();
  // Whole numbers are tried before doubles because "%.17g" would turn 1e17 into "1e+17"; 17 digits
  // are enough to tell any two doubles apart.
  if (const auto i = value->asInt64()) return std::to_string(*i);
  if (const auto u = value->asUInt64()) return std::to_string(*u);
  if (const auto d = value->asDouble()) return format("%.17g", *d);
  return "(null)";
}

// Padded with blanks or cut to exactly `width` UTF-16 units (never inside a character).
std::string fitted(const std::string& text, std::size_t width) {
  std::string out = platform::utf16Prefix(text, width);
  // Counted again from the cut text, which can end one unit short when the limit falls inside a
  // surrogate pair. "iOS" at width 8 counts 3 and gets five blanks.
  for (std::size_t units = platform::utf16Length(out); units < width; ++units) out += ' ';
  return out;
}

std::string utcTime(double secondsSince1970) {
  // Rounds down, not towards zero, so that -0.5 becomes second -1 and not 0.
  const auto seconds = static_cast<std::time_t>(std::floor(secondsSince1970));
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
  return text;
}

// The FINE line both entry reports start with.
void logInput(const QVXRuntimeOptions& options) {
  QVX_DIAG(QVXLogLevel::FINE, QVXLogCategory::Results, "%s %s",
           QVXRuntimeOptions::inputTypeToString(options.inputType()).c_str(),
           orNull(options.inputPath()).c_str());
}

const QVXUploadEntries* entriesOf(const QVXResultDetails& details) {
  return std::get_if<QVXUploadEntries>(&details);
}

}  // namespace

std::string QVXResults::formatDateToLocalTime(double secondsSince1970) {
  const auto seconds = static_cast<std::time_t>(std::floor(secondsSince1970));
  std::tm parts{};
  // localtime_r need not read the TZ setting by itself, so tzset comes first.
  tzset();
  localtime_r(&seconds, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

std::string QVXResults::formatResultsToString() const {
  // The code decides, not success(): a failed result with code 0 would be printed as a normal
  // report, which is why the controller replaces 0 in its failures.
  if (responseCode() != 0) {
    return format("ERROR: Execution failed, rc=%" PRId64 " reason=%s", responseCode(),
                  orNull(error()).c_str());
  }
  const auto command = runtimeOptions() ? runtimeOptions()->commmand() : QVXCommand::none;
  switch (command) {
    case QVXCommand::del:
      return formatDeleteCmdResultsToString(details(), 0) + "\n";
    case QVXCommand::info:
      return formatInfoCmdResultsToString(details(), 0) + "\n";
    case QVXCommand::status:
      return formatStatusCmdResultsToString(details(), 0) + "\n";
    case QVXCommand::decode:
      return formatDecodeOnlyCmdResultsToString(details(), 0) + "\n";
    case QVXCommand::upload:
      return formatUploadCmdResultsToString(details(), 0) + "\n";
    default:
      return "\n\tUnknown results detail....\n";
  }
}

std::string QVXResults::formatDeleteCmdResultsToString(const QVXResultDetails&, int) const {
  const auto& options = *runtimeOptions();
  return format("Delete completed for bundle: %s      versionStr: %s       version: %s",
                orNull(options.bundleId()).c_str(), orNull(options.versionStr()).c_str(),
                orNull(options.version()).c_str());
}

std::string QVXResults::formatInfoCmdResultsToString(const QVXResultDetails& details, int) const {
  const auto* answer = std::get_if<platform::Value>(&details);
  return format(
      "Symbol file count: %-8s  Storage Quota: %-10s    Storage Used: %-10s    Storage Available: %s",
      valueText(member(answer, "fileCount")).c_str(),
      valueText(member(answer, "storageQuota")).c_str(),
      valueText(member(answer, "usedStorage")).c_str(),
      valueText(member(answer, "availableStorage")).c_str());
}

std::string QVXResults::formatStatusCmdResultsToString(const QVXResultDetails& details,
                                                       int) const {
  std::string text =
      "                appID                     os        versionCode   versionName    size \t\t\t\t"
      " uploaded \t\t\t\t\t packageName\n";
  // An answer without a "symbolFiles" list leaves the heading as the whole report.
  const auto* files = member(std::get_if<platform::Value>(&details), "symbolFiles");
  if (files == nullptr || !files->isArray()) return text;
  for (const auto& file : *files->arrayPtr()) {
    const auto* appId = member(&file, "appId");
    const auto* stamp = member(&file, "uploadTimestamp");
    // The stamp is in milliseconds: 1500 becomes 1.5 seconds and prints as 1970-01-01 00:00:01
    // +0000. A stamp that is missing or not a number prints "(null)".
    const auto millis = stamp != nullptr ? stamp->asDouble() : std::nullopt;
    // The texts behind these c_str() pointers are temporaries; they last until the end of the full
    // expression, so they must be made inside the call.
    text += format("%s      %s       %s     %s  %s %s          %s\n",
                   valueText(member(appId, "id")).c_str(),
                   fitted(valueText(member(appId, "os")), 8).c_str(),
                   fitted(valueText(member(appId, "versionCode")), 8).c_str(),
                   fitted(valueText(member(appId, "versionName")), 8).c_str(),
                   fitted(valueText(member(&file, "size")), 16).c_str(),
                   millis ? utcTime(*millis / 1000.0).c_str() : "(null)",
                   valueText(member(appId, "packageName")).c_str());
  }
  return text;
}

std::string QVXResults::formatDecodeOnlyCmdResultsToString(const QVXResultDetails& details,
                                                           int indent) const {
  const auto& options = *runtimeOptions();
  logInput(options);
  // `indent` becomes an unsigned count, so it must not be negative.
  const std::string tabs(static_cast<std::size_t>(indent), '\t');
  std::string text = "Decoded symbol files:\n";
  if (const auto* entries = entriesOf(details)) {
    for (const auto& entry : *entries) {
      if (const auto* ios = dynamic_cast<const QVXSymbolUploadEntryIos*>(entry.get())) {
        std::string file = orNull(ios->extractFileName());
        // Differing names mean the extract sits inside an archive, so the archive is shown with
        // the entry's name. "/out/a.b.gz" in "/out/s.zip" gives "/out/s.zip (entry: a.b)".
        if (ios->extractZipFileName() != ios->extractFileName()) {
          std::string name = file.substr(file.rfind('/') + 1);
          if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
            name.resize(dot);
          }
          file = orNull(ios->extractZipFileName()) + " (entry: " + name + ")";
        }
        text = format("%s\n%s\tAppName=%s Version=%s Arch=%-6s Created=%s UUID=%s Filename=%s",
                      text.c_str(), tabs.c_str(), orNull(ios->appName()).c_str(),
                      orNull(ios->appVersion()).c_str(), orNull(ios->architecture()).c_str(),
                      formatDateToLocalTime(ios->appTimestampSince1970()).c_str(),
                      orNull(ios->uuid()).c_str(), file.c_str());
      } else {
        text = format("%s\n%s\tAppName=%s Version=%s Filename=%s", text.c_str(), tabs.c_str(),
                      orNull(entry->appName()).c_str(), orNull(entry->appVersion()).c_str(),
                      orNull(entry->extractFileName()).c_str());
      }
    }
  }
  return text;
}

std::string QVXResults::formatUploadCmdResultsToString(const QVXResultDetails& details,
                                                       int indent) const {
  const auto& options = *runtimeOptions();
  logInput(options);
  const std::string tabs(static_cast<std::size_t>(indent), '\t');
  const auto* entries = entriesOf(details);
  auto line = [&](const QVXSymbolUploadEntry& entry, bool withReason) {
    const std::string reason = withReason ? " Reason=" + orNull(entry.additionalInfo()) : "";
    const std::string os = QVXRuntimeOptions::osToString(entry.os());
    if (const auto* ios = dynamic_cast<const QVXSymbolUploadEntryIos*>(&entry)) {
      return format("\n%s\tAppName=%s Version=%s OS=%s Arch=%-6s Created=%s UUID=%s%s",
                    tabs.c_str(), orNull(ios->appName()).c_str(),
                    orNull(ios->appVersion()).c_str(), os.c_str(),
                    orNull(ios->architecture()).c_str(),
                    formatDateToLocalTime(ios->appTimestampSince1970()).c_str(),
                    orNull(ios->uuid()).c_str(), reason.c_str());
    }
    // An absent or empty application name falls back to the bundle id from the options.
    const OptionalText name =
        entry.appName() && !entry.appName()->empty() ? entry.appName() : options.bundleId();
    return format("\n%s\tAppName=%s Version=%s OS=%s File=%s%s", tabs.c_str(),
                  orNull(name).c_str(), orNull(entry.appVersion()).c_str(), os.c_str(),
                  orNull(entry.extractFileName()).c_str(), reason.c_str());
  };
  std::string text = "Uploaded symbol files:\n";
  if (entries != nullptr) {
    for (const auto& entry : *entries) {
      if (!entry->bypassUpload() && entry->uploadSuccess()) text += line(*entry, false);
    }
  }
  text += "\n\nNot uploaded symbol files:\n";
  if (entries != nullptr) {
    for (const auto& entry : *entries) {
      // The exact opposite of the test above, so an entry lands in one list and not in both. One
      // that was bypassed stays here even when its success flag is set.
      if (entry->bypassUpload() || !entry->uploadSuccess()) text += line(*entry, true);
    }
  }
  return text;
}

}  // namespace qvx::symbols

/*
 * Builds result objects by hand and compares the text they format with the exact expected report,
 * spacing included. A helper fills in the runtime options, details and response code; formatting
 * then picks the layout from the command, while the nonzero codes tested here give an error line
 * instead. One test covers reports made from service JSON, the other those made from upload
 * entries, whose creation times are printed in local time and so depend on the TZ variable set for
 * the scope.
 */
#include "tools/symbol-client/Sources/qvx_results.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/foundation/values/json_serialization.h"

namespace qvx::symbols {
namespace {

platform::Value json(const std::string& text) {
  return platform::JSONSerialization::jsonObjectWithData(text).value();
}

// The version string is left unset on purpose of the delete report, which prints it as (null). The
// bundle id also serves the upload report, where it replaces an empty app name.
QVXResults results(QVXCommand command, QVXResultDetails details, std::int64_t code = 0) {
  auto options = std::make_shared<QVXRuntimeOptions>();
  options->setCommmand(command);
  options->setBundleId(std::string("com.example.app"));
  options->setVersion(std::string("7"));
  QVXResults made;
  made.setRuntimeOptions(options);
  made.setDetails(std::move(details));
  made.setResponseCode(code);
  return made;
}

// Sets TZ for one scope.
struct ScopedTimeZone {
  explicit ScopedTimeZone(const char* zone) {
    // The value is copied before the variable changes, since the pointer from getenv may not
    // outlive a call to setenv.
    if (const char* old = std::getenv("TZ")) previous = old;
    ::setenv("TZ", zone, 1);
  }
  // Scopes may nest: the inner one is destroyed first and puts back the outer zone, then the outer
  // one restores the original.
  ~ScopedTimeZone() {
    if (previous) {
      ::setenv("TZ", previous->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }
  // Empty when TZ was not set at all, so that the destructor removes the variable and does not set
  // it to an empty string.
  std::optional<std::string> previous;
};

// Missing JSON fields print as (null) padded to the same column width, and a missing file list
// prints like an empty one. In the status row the 12-digit version code is cut to 8 digits and the
// version name ends after a whole emoji. The upload timestamp is in milliseconds: 1700000000123
// prints as 22:13:20 with offset +0000, and no zone needs to be set for it.
TEST(QVXResultsTest, ServiceReports) {
  const std::string header =
      "                appID                     os        versionCode   versionName    size \t\t\t\t"
      " uploaded \t\t\t\t\t packageName\n";
  auto failed = results(QVXCommand::info, {}, 401);
  failed.setError(std::string("bad token"));
  auto unnamed = results(QVXCommand::status, {}, 500);
  struct Case {
    std::string name;
    QVXResults result;
    std::string text;
  } cases[] = {
      {"error", failed, "ERROR: Execution failed, rc=401 reason=bad token"},
      {"error without text", unnamed, "ERROR: Execution failed, rc=500 reason=(null)"},
      {"info",
       results(QVXCommand::info, json(R"({"fileCount":3,"storageQuota":1000,"usedStorage":10,)"
                                      R"("availableStorage":990})")),
       "Symbol file count: 3         Storage Quota: 1000          Storage Used: 10        "
       "    Storage Available: 990\n"},
      {"info missing", results(QVXCommand::info, json("{}")),
       "Symbol file count: (null)    Storage Quota: (null)        Storage Used: (null)    "
       "    Storage Available: (null)\n"},
      {"status empty", results(QVXCommand::status, json(R"({"symbolFiles":[]})")), header + "\n"},
      {"status none", results(QVXCommand::status, json("{}")), header + "\n"},
      {"status row",
       results(QVXCommand::status,
               json(R"({"symbolFiles":[{"appId":{"id":"app-1","os":"IOS","versionCode":)"
                    R"("123456789012","versionName":"a😀😀😀😀","packageName":"com.x"},)"
                    R"("size":2048,"uploadTimestamp":1700000000123}]})")),
       header +
           "app-1      IOS            12345678     a😀😀😀   2048             "
           "2023-11-14 22:13:20 +0000          com.x\n\n"},
      {"delete", results(QVXCommand::del, {}),
       "Delete completed for bundle: com.example.app      versionStr: (null)       version: 7\n"},
      {"unknown", results(QVXCommand::none, {}), "\n\tUnknown results detail....\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result.formatResultsToString(), c.text) << c.name;
}

TEST(QVXResultsTest, EntryReportsInLocalTime) {
  auto extract = std::make_shared<QVXSymbolUploadEntryIos>();
  extract->setOs(QVXOperatingSystem::IOS);
  extract->setAppName(std::string("Hello"));
  extract->setAppVersion(std::string("1"));
  extract->setArchitecture(std::string("arm64"));
  extract->setUuid(std::string("abc"));
  extract->setAppTimestampSince1970(1700000000);
  extract->setExtractFileName(std::string("/out/x.zip"));
  extract->setExtractZipFileName(std::string("/out/x.zip"));
  extract->setUploadSuccess(true);
  // A copy of its own, so the changes below leave the first entry as it was.
  auto archived = std::make_shared<QVXSymbolUploadEntryIos>(*extract);
  // The entry's file now differs from the zip that holds it, so the decode report adds the entry
  // name, without its folder and ".zip". The first entry has equal paths and gets no such part.
  archived->setExtractFileName(std::string("/t/Hello#1#IOS#arm64.abc_qvxv3.zip"));
  archived->setExtractZipFileName(std::string("/out/all.zip"));
  archived->setUploadSuccess(false);
  archived->setAdditionalInfo(std::string("too big"));
  // The base type has no architecture, creation time or UUID to show, so its report lines leave
  // these out.
  auto mapping = std::make_shared<QVXSymbolUploadEntry>();
  mapping->setOs(QVXOperatingSystem::ANDROID);
  mapping->setAppName(std::string(""));
  mapping->setAppVersion(std::string("2"));
  mapping->setExtractFileName(std::string("/m.txt"));
  mapping->setUploadSuccess(true);
  const QVXUploadEntries entries{extract, archived, mapping};

  ScopedTimeZone zone("UTC");
  EXPECT_EQ(results(QVXCommand::decode, entries).formatResultsToString(),
            "Decoded symbol files:\n"
            "\n\tAppName=Hello Version=1 Arch=arm64  Created=2023-11-14 22:13:20 UUID=abc "
            "Filename=/out/x.zip"
            "\n\tAppName=Hello Version=1 Arch=arm64  Created=2023-11-14 22:13:20 UUID=abc "
            "Filename=/out/all.zip (entry: Hello#1#IOS#arm64.abc_qvxv3)"
            "\n\tAppName= Version=2 Filename=/m.txt\n");
  // The upload report groups by success, so the failed second entry moves behind the third and
  // carries its reason. The decode report above keeps the given order and ignores the flag.
  EXPECT_EQ(results(QVXCommand::upload, entries).formatResultsToString(),
            "Uploaded symbol files:\n"
            "\n\tAppName=Hello Version=1 OS=IOS Arch=arm64  Created=2023-11-14 22:13:20 UUID=abc"
            "\n\tAppName=com.example.app Version=2 OS=ANDROID File=/m.txt"
            "\n\nNot uploaded symbol files:\n"
            "\n\tAppName=Hello Version=1 OS=IOS Arch=arm64  Created=2023-11-14 22:13:20 UUID=abc "
            "Reason=too big\n");
  // In a POSIX zone string the sign is reversed: -5:30 means 5 hours 30 minutes ahead of UTC, so
  // 22:13:20 becomes 03:43:20 on the next day.
  ScopedTimeZone india("XST-5:30");
  EXPECT_EQ(QVXResults::formatDateToLocalTime(1700000000), "2023-11-15 03:43:20");
}

}  // namespace
}  // namespace qvx::symbols

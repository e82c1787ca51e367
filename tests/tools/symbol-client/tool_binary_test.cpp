// The built tool, copied into a fresh folder and run with an argument vector, against the
// symbolication service over HTTPS.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "platform/foundation/values/text.h"
#include "platform/time/clock.h"
#include "platform/xcode/child_process.h"
#include "tests/support/symbol_service.h"
#include "tests/support/test_certificates.h"
#include "tests/tools/symbol-client/symbol_test_support.h"

namespace qvx::symbols {
namespace {

namespace fs = std::filesystem;
using qvx::testing::CertificateChain;
using qvx::testing::SymbolService;

// A file that cannot be opened gives an empty string, not an error, so a wrong path shows up in
// the later comparison.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class QVXJyqClientBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of its own: CTest runs this test alone and, at the same time, once more among all
    // of the program's tests.
    work_ = test::makeFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Both folders are passed to the tool as outdir and tempdir, and options that name a missing
    // folder are rejected.
    fs::create_directories(work_ / "out");
    fs::create_directories(work_ / "tmp");
    fs::copy_file(QVX_TOOL_BINARY, work_ / "QVXJyqClient");
  }

  platform::ChildProcessResult run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), (work_ / "QVXJyqClient").string());
    // The deadline is a point in time, not a duration: now plus 300 seconds, counted in
    // nanoseconds.
    return platform::runChildProcess(arguments, platform::machTimeNow() + 300ull * 1000000000ull);
  }

  fs::path work_;
};

// The architectures of the fixture and their UUIDs as the developer tools print them: lower case,
// no dashes.
std::map<std::string, std::string> fixtureUUIDs() {
  const auto listing = platform::runChildProcess(
      {"llvm-dwarfdump-14", "-u", test::fixtureDWARF("universal")}, UINT64_MAX);
  std::map<std::string, std::string> uuids;
  std::size_t at = 0;
  while ((at = listing.standardOutput.find("UUID: ", at)) != std::string::npos) {
    // The 6 skips "UUID: ". The 36 characters after it are 32 hexadecimal digits and 4 dashes, so
    // 32 remain once the dashes are gone.
    std::string uuid = listing.standardOutput.substr(at + 6, 36);
    std::erase(uuid, '-');
    const auto open = listing.standardOutput.find('(', at);
    const auto close = listing.standardOutput.find(')', open);
    // The architecture stands in parentheses after the UUID, as in "(arm64)", and becomes the key.
    uuids[listing.standardOutput.substr(open + 1, close - open - 1)] =
        platform::lowercasedASCII(uuid);
    // Moves past this entry; searching from the old position would find the same UUID forever.
    at = close;
  }
  return uuids;
}

TEST_F(QVXJyqClientBinaryTest, UploadOverHTTPSThenStatusAndExitStatuses) {
  const auto chain = CertificateChain::make();  // its root is not trusted
  const std::string token = "tok-9f8e7d";
  auto service = SymbolService::https(token, chain.chainPem, chain.leafKeyPem);
  // A fixed clock in milliseconds. It reappears in the status row as 2023-11-14 22:13:20, with the
  // 123 milliseconds dropped.
  service->setNow([] { return 1700000000123; });
  auto upload = [&](const std::string& tokenGiven, std::vector<std::string> extra) {
    std::vector<std::string> arguments{"-upload",
                                       "server=" + service->baseURL(),
                                       "appid=app",
                                       "apitoken=" + tokenGiven,
                                       "symbolsfile=" + test::fixtureDSYM("universal"),
                                       "outdir=" + (work_ / "out").string(),
                                       "tempdir=" + (work_ / "tmp").string(),
                                       "bundleId=com.example.app",
                                       "version=12",
                                       "versionStr=1.2",
                                       "logLevel=ALL"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return run(arguments);
  };
  struct Case {
    std::string name;
    std::string token;
    std::vector<std::string> extra;
    int status;
    // The count is cumulative because the cases share one service, so their order matters. The
    // untrusted run adds nothing, since the TLS handshake fails before a request is sent; the
    // other two add one each.
    std::size_t requests;  // received in total so far
  } cases[] = {
      {"untrusted", token, {}, 78, 0},
      {"accepted", token, {"allowAnyCert=1"}, 0, 1},
      {"refused", "tok-wrong", {"allowAnyCert=1"}, 145, 2},
  };
  for (const auto& c : cases) {
    const auto result = upload(c.token, c.extra);
    EXPECT_EQ(result.terminationReason, 1) << c.name;
    // An exit status keeps only the low eight bits. The refusal has code 401, and 401 - 256 = 145
    // is what the caller sees.
    EXPECT_EQ(result.terminationStatus, c.status) << c.name << "\n" << result.standardOutput;
    // Neither the valid token nor the one given may be printed, even at logLevel=ALL, where the
    // tool logs the most.
    for (const auto& secret : {token, c.token}) {
      EXPECT_EQ(result.standardOutput.find(secret), std::string::npos) << c.name;
      EXPECT_EQ(result.standardError.find(secret), std::string::npos) << c.name;
    }
    EXPECT_EQ(service->peer().requests().size(), c.requests) << c.name;
  }
  const auto refusedAgain = upload("tok-wrong", {"allowAnyCert=1"});
  // The output carries the full code 401, which the exit status cannot.
  EXPECT_NE(refusedAgain.standardOutput.find("rc=401 reason=Token Authentication failed"),
            std::string::npos)
      << "status " << refusedAgain.terminationStatus << "\n"
      << refusedAgain.standardOutput << "\n"
      << refusedAgain.standardError;

  // The one accepted upload, as the service read it.
  const auto uploads = service->uploads();
  ASSERT_EQ(uploads.size(), 1u);  // the refused runs got no further than the token
  const auto& put = uploads[0];
  EXPECT_EQ(put.problem, "");
  // The path consists of the application id, bundle id, system, version and version string. No os
  // argument was given, so the tool worked out IOS by itself.
  EXPECT_EQ(put.target, "/api/config/v1/symfiles/app/com.example.app/IOS/12/1.2");
  EXPECT_EQ(put.contentType, "application/zip");
  std::map<std::string, std::string> seen;  // entry name -> meta uuid
  for (const auto& extract : put.extracts) {
    const auto meta = nlohmann::json::parse(extract.meta);
    // The default "" turns a missing uuid into a mismatch below; reading the key directly would
    // end the test with an exception.
    seen[extract.name] = meta.value("uuid", "");
  }
  std::map<std::string, std::string> expected;
  const auto uuids = fixtureUUIDs();
  // Guards the lookups with at() below, which throw for an architecture that is not there.
  ASSERT_EQ(uuids.size(), 2u);
  for (const auto& arch : {"arm64", "x86_64"}) {
    const std::string uuid = uuids.at(arch);
    // The 1.0 in the entry name is not the versionStr=1.2 of the arguments, which appears only in
    // the request path.
    expected["Hello#1.0#IOS#" + std::string(arch) + "." + uuid + "_qvxv3"] = uuid;
  }
  EXPECT_EQ(seen, expected);
  // The archive as sent is what a stock unzip accepts.
  const fs::path sent = work_ / "sent.zip";
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // unzip reads it.
  std::ofstream(sent, std::ios::binary) << put.body;
  // -t checks each entry against its checksum without writing it out.
  EXPECT_EQ(platform::runChildProcess({"unzip", "-tq", sent.string()}, UINT64_MAX)
                .terminationStatus,
            0);

  const auto status = run({"-status", "server=" + service->baseURL(), "appid=app",
                           "apitoken=" + token, "allowAnyCert=1"});
  EXPECT_EQ(status.terminationStatus, 0) << status.standardOutput;
  // resize fills with blanks but also cuts longer text, so a value wider than its column would be
  // shortened in the expected row.
  auto padded = [](std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
  };
  // The size column is expected to show the length of the archive as it was sent, which ties the
  // status answer to the upload above.
  const std::string row = "app      " + padded("IOS", 8) + "       " + padded("12", 8) + "     " +
                          padded("1.2", 8) + "  " + padded(std::to_string(put.body.size()), 16) +
                          " 2023-11-14 22:13:20 +0000          com.example.app\n";
  EXPECT_NE(status.standardOutput.find(row), std::string::npos) << status.standardOutput;
}

// When no dSYM given yields an architecture, decode and upload fail with the failure status and
// say why; no archive is written and nothing reaches the service.
TEST_F(QVXJyqClientBinaryTest, DamagedDSYMsFailAndWriteOrSendNothing) {
  auto service = SymbolService::http("tok");
  const std::string dwarf = readText(test::fixtureDWARF());
  // The fixture has to be longer than the 64 bytes kept by the first case, or nothing would be cut
  // off.
  ASSERT_GT(dwarf.size(), 64u);
  const auto write = [](const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  };
  struct Case {
    const char* name;
    // Called after the original DWARF file has been removed; it puts the damaged one in its place
    // under the same name.
    std::function<void(const fs::path& dwarfFolder)> damage;
  } cases[] = {
      {"truncated", [&](const fs::path& f) { write(f / "Hello", dwarf.substr(0, 64)); }},
      {"garbage after the magic",
       [&](const fs::path& f) { write(f / "Hello", dwarf.substr(0, 4) + std::string(8192, '\xa5')); }},
      {"symlink loop", [](const fs::path& f) { fs::create_symlink("Hello", f / "Hello"); }},
  };
  for (const auto& c : cases) {
    for (const std::string command : {"-decode", "-upload"}) {
      SCOPED_TRACE(std::string(c.name) + " " + command);
      const fs::path dsym = work_ / "damaged" / "Hello.app.dSYM";
      // Each run starts from a new copy, so the damage of one case does not carry over into the
      // next.
      fs::remove_all(work_ / "damaged");
      fs::create_directories(dsym);
      fs::copy(test::fixtureDSYM(), dsym, fs::copy_options::recursive);
      const fs::path dwarfFolder = dsym / "Contents" / "Resources" / "DWARF";
      // Has to come before the damage: creating the symbolic link fails if the name is still
      // taken.
      fs::remove(dwarfFolder / "Hello");
      c.damage(dwarfFolder);
      const auto result = run({command, "server=" + service->baseURL(), "appid=app",
                               "apitoken=tok", "symbolsfile=" + dsym.string(),
                               "outdir=" + (work_ / "out").string(),
                               "tempdir=" + (work_ / "tmp").string(), "bundleId=com.example.app",
                               "version=12", "versionStr=1.2"});
      EXPECT_EQ(result.terminationReason, 1);
      // Both commands end with the same status, although decode contacts no service.
      EXPECT_EQ(result.terminationStatus, 1) << result.standardOutput << result.standardError;
      EXPECT_NE(result.standardOutput.find("rc=1 reason=No symbols could be extracted from the "
                                           "symbol files in '" + dsym.string() + "'"),
                std::string::npos)
          << result.standardOutput;
      // All runs write to the same folder, so an archive left by one of them would fail this check
      // in the later runs as well.
      EXPECT_FALSE(fs::exists(work_ / "out" / "quorvaneSymbols.zip"));
    }
  }
  // Checked once after all runs, as the service counts requests across them. It shows that the
  // uploads stopped before any contact.
  EXPECT_TRUE(service->peer().requests().empty());
}

// Standard output is a pipe here, as in a log file or CI: the progress bar of each compile unit
// comes as one line per step, each line one mark longer, never redrawn with carriage returns.
TEST_F(QVXJyqClientBinaryTest, ProgressIsOneLinePerStepWhenNotATerminal) {
  const auto result =
      run({"-decode", "symbolsfile=" + test::fixtureDSYM(), "outdir=" + (work_ / "out").string(),
           "tempdir=" + (work_ / "tmp").string(), "verbose=1", "logLevel=ALL"});
  ASSERT_EQ(result.terminationStatus, 0) << result.standardOutput << result.standardError;
  EXPECT_EQ(result.standardOutput.find('\r'), std::string::npos);
  std::vector<std::string> steps;
  std::size_t at = 0;
  while (at < result.standardOutput.size()) {
    const std::size_t end = result.standardOutput.find('\n', at);
    // For a last line without a newline, end is npos and the length becomes huge; substr then
    // simply takes the rest.
    const std::string line = result.standardOutput.substr(at, end - at);
    if (line.starts_with("parsing compile unit")) steps.push_back(line);
    // Needed before the next step: npos + 1 wraps around to 0 and the loop would start over
    // without end.
    if (end == std::string::npos) break;
    at = end + 1;
  }
  ASSERT_GE(steps.size(), 2u) << result.standardOutput;
  // The lowest and the highest mark of the bar. Each takes three bytes in UTF-8.
  const std::string first = "\xE2\x96\x81", last = "\xE2\x96\x87";
  EXPECT_TRUE(steps.front().ends_with(first)) << steps.front();
  bool reachedTheEnd = false;
  for (std::size_t i = 1; i < steps.size(); ++i) {
    // A unit starts with its first mark; each next step repeats its line and adds one mark.
    if (steps[i].ends_with(first)) continue;
    EXPECT_TRUE(steps[i].starts_with(steps[i - 1])) << steps[i - 1] << " / " << steps[i];
    // One more mark means three more bytes, not one.
    EXPECT_EQ(steps[i].size(), steps[i - 1].size() + 3) << steps[i];
    // Without this, a bar that stopped halfway through every unit would still pass the checks
    // above.
    reachedTheEnd = reachedTheEnd || steps[i].ends_with(last);
  }
  EXPECT_TRUE(reachedTheEnd);
}

// Argument handling of the binary: the usage text against its golden file, and a malformed token
// argument shown masked.
TEST_F(QVXJyqClientBinaryTest, UsageAndMaskedToken) {
  const std::string usage = readText(QVX_SOURCE_DIR "/tests/tools/symbol-client/usage.txt");
  const std::string banner = "QVXJyqClient version 8.349.1.1007 built on 2026-10-05\n";
  const std::string terminated = "*** Invalid runtime options - program terminating ***\n";
  // "apitoken=a=b" is malformed because of its second equals sign, and "ApiToken=  " because its
  // value is blank. The option name is repeated as typed, while the value is replaced by a mask of
  // fixed length that does not reveal how long it was.
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string output;
  } cases[] = {
      {{}, 1, banner + usage + "\n"},
      {{"-h"}, 0, usage + "\n"},
      {{"-info", "apitoken=a=b"}, 1, "\nOption apitoken=******** is invalid\n" + terminated},
      {{"-info", "ApiToken=  "}, 1, "\nOption ApiToken=******** is invalid\n" + terminated},
  };
  for (const auto& c : cases) {
    const auto result = run(c.arguments);
    const std::string shown = c.arguments.empty() ? "(none)" : c.arguments.back();
    EXPECT_EQ(result.terminationStatus, c.status) << shown;
    // The whole output is compared, so the banner appears only for a run without arguments and not
    // for -h.
    EXPECT_EQ(result.standardOutput, c.output) << shown;
    // The value must not reach the error stream either, which the comparison above does not cover.
    EXPECT_EQ(result.standardError.find("a=b"), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace qvx::symbols

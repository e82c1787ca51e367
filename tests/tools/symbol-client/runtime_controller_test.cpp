/*
 * Runs the controller end to end against a local scripted symbol service, with a fake extractor in
 * place of the real one. A fixture holds the work folder, the service and the options, and the
 * controller gets its extractor through a factory. On success the extracts are packed into one
 * archive, uploaded and then removed; the failure cases check what is reported, what was sent and
 * which files stay on disk. Tests change the shared options between runs, so the order of those
 * changes matters.
 */
#include "tools/symbol-client/Sources/qvx_runtime_controller.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/foundation/host/standard_output.h"
#include "platform/zip/zip_archive.h"
#include "tests/support/symbol_service.h"
#include "tests/tools/symbol-client/symbol_test_support.h"

namespace qvx::symbols {
namespace {

namespace fs = std::filesystem;
using qvx::testing::ScriptedAnswer;
using qvx::testing::SymbolService;

// Writes the given extract files and answers with them, or fails with a code.
class FakeExtractor : public QVXSymbolExtractorProto {
 public:
  FakeExtractor(std::vector<std::string> files, bool succeed, std::int64_t rc)
      : files_(std::move(files)), succeed_(succeed), rc_(rc) {}
  // The code is set before the outcome is decided, so the fake can also fail with code 0. The
  // controller must still report that as a failure, with rc=1 and its own general message.
  bool extractSymbols(std::string* error, std::int64_t* rc) override {
    *rc = rc_;
    if (!succeed_) {
      *error = "extractor reason";
      return false;
    }
    for (const auto& file : files_) {
      // The temporary stream closes at the end of the statement, so the content is on disk before
      // the controller reads the file.
      std::ofstream(file) << "###QVXLLDB###{\"meta\":{}}";
      auto entry = std::make_shared<QVXSymbolUploadEntryIos>();
      entry->setOs(QVXOperatingSystem::IOS);
      entry->setExtractUncompressedFileName(file);
      // Each extract exists twice, as the plain file and as a ".zip" beside it. The archive takes
      // in the plain one, and the cleanup has to remove both.
      entry->setExtractFileName(file + ".zip");
      entry->setExtractZipFileName(file + ".zip");
      std::ofstream(file + ".zip") << "zip";
      extracts_.push_back(entry);
    }
    return true;
  }
  void stopExtract() override {}
  std::vector<std::shared_ptr<QVXSymbolUploadEntryIos>> extracts() const override {
    return extracts_;
  }

 private:
  std::vector<std::string> files_;
  bool succeed_;
  std::int64_t rc_;
  std::vector<std::shared_ptr<QVXSymbolUploadEntryIos>> extracts_;
};

struct Fixture {
  std::string work;
  // The service accepts this token; the options below must carry the same one for an upload to
  // succeed.
  std::unique_ptr<SymbolService> service = SymbolService::http("tok");
  std::shared_ptr<QVXRuntimeOptions> options = std::make_shared<QVXRuntimeOptions>();

  explicit Fixture(const std::string& name) {
    work = test::makeFolder("controller-" + name);  // its own: the test may run twice at once
    fs::create_directories(work + "/out");
    options->setCommmand(QVXCommand::upload);
    options->setInputType(QVXInputType::dsym);
    options->setOs(QVXOperatingSystem::IOS);
    options->setServer(service->baseURL());
    options->setAppQVXId(std::string("app"));
    options->setAppQVXToken(std::string("tok"));
    options->setOutputDirectory(work + "/out");
    options->setBundleInfoProvided(true);
    options->setBundleId(std::string("com.example.app"));
    options->setVersion(std::string("1"));
    options->setVersionStr(std::string("1.0"));
  }
  // Names are resolved inside the work folder. Every run makes a new controller but hands it the
  // same options object, so settings changed by a test carry over to its later runs.
  QVXResults run(std::vector<std::string> names, bool succeed = true, std::int64_t rc = 0) {
    std::vector<std::string> files;
    for (const auto& name : names) files.push_back(work + "/" + name);
    QVXRuntimeController controller(options, [=](std::shared_ptr<QVXRuntimeOptions>) {
      return std::make_unique<FakeExtractor>(files, succeed, rc);
    });
    return controller.execute();
  }
};

TEST(QVXRuntimeControllerTest, UploadSendsOneArchiveAndRemovesTheExtracts) {
  Fixture f("upload");
  platform::StandardOutputCapture capture;
  const auto results = f.run({"a_qvxv3", "b_qvxv3"});
  EXPECT_EQ(results.responseCode(), 0);
  EXPECT_TRUE(results.success());
  // Two extracts must lead to a single upload; the assertion also guards the index on the next
  // line.
  ASSERT_EQ(f.service->uploads().size(), 1u);
  const auto upload = f.service->uploads()[0];
  EXPECT_EQ(upload.target, "/api/config/v1/symfiles/app/com.example.app/IOS/1/1.0");
  EXPECT_EQ(upload.contentType, "application/zip");
  ASSERT_EQ(upload.extracts.size(), 2u);
  EXPECT_EQ(upload.extracts[0].name, "a_qvxv3");
  EXPECT_EQ(upload.extracts[1].name, "b_qvxv3");
  EXPECT_TRUE(fs::exists(f.work + "/out/quorvaneSymbols.zip"));
  EXPECT_FALSE(fs::exists(f.work + "/a_qvxv3"));
  EXPECT_FALSE(fs::exists(f.work + "/b_qvxv3.zip"));
  // Unpacking shows that the archive left in the output folder is complete and holds the plain
  // extract, although the extract itself is gone.
  EXPECT_TRUE(platform::unzipArchive(f.work + "/out/quorvaneSymbols.zip", f.work + "/unzipped"));
  EXPECT_TRUE(fs::exists(f.work + "/unzipped/a_qvxv3"));
  ASSERT_EQ(capture.lines().size(), 3u);
  EXPECT_EQ(capture.lines()[1], "symbols file path: " + f.work + "/out/quorvaneSymbols.zip");
}

TEST(QVXRuntimeControllerTest, FailuresSendNothingAndKeepTheExtracts) {
  struct Case {
    std::string name;
    std::vector<std::string> files;
    bool succeed;
    std::int64_t extractorRc;
    bool archiveFolder;   // a folder where the archive belongs
    bool missingSecond;   // the second extract cannot be read
    bool olderThanOnly;   // a delete without bundle values
    // Empty stands for the archive write error, whose text contains the work folder and can be
    // built only once the fixture exists.
    std::string error;
    QVXCommand command = QVXCommand::upload;
  } cases[] = {
      {"code zero", {}, false, 0, false, false, false,
       "Error occured while processing the symbol files."},
      {"no extracts", {}, true, 0, false, false, false,
       "No symbols could be extracted from the symbol files; nothing was written or uploaded."},
      {"decode nothing", {}, true, 0, false, false, false,
       "No symbols could be extracted from the symbol files; nothing was written or uploaded.",
       QVXCommand::decode},
      {"archive folder", {"a_qvxv3"}, true, 0, true, false, false, ""},
      {"second add fails", {"a_qvxv3", "b_qvxv3"}, true, 0, false, true, false, ""},
      {"delete", {}, true, 0, false, false, true,
       "The -delete flag needs bundleId, version and versionStr; versionsOlderThan is not "
       "supported."},
  };
  for (const auto& c : cases) {
    // The folder name is the first word of the case plus its file count, for example "archive1" or
    // "second2"; with no space in the name, the whole name is used.
    Fixture f(c.name.substr(0, c.name.find(' ')) + std::to_string(c.files.size()));
    platform::StandardOutputCapture capture;
    f.options->setCommmand(c.command);
    // A folder at the archive's path makes writing the archive fail after extraction has worked.
    if (c.archiveFolder) fs::create_directories(f.work + "/out/quorvaneSymbols.zip");
    if (c.olderThanOnly) {
      f.options->setCommmand(QVXCommand::del);
      f.options->setBundleInfoProvided(false);
      f.options->setVersionsOlderThan(std::string("3"));
    }
    std::vector<std::string> files;
    for (const auto& name : c.files) files.push_back(f.work + "/" + name);
    QVXRuntimeController controller(f.options, [&](std::shared_ptr<QVXRuntimeOptions>) {
      auto fake = std::make_unique<FakeExtractor>(files, c.succeed, c.extractorRc);
      return fake;
    });
    QVXResults results;
    // This case calls the zip step directly, because a full run would have the extractor write the
    // second file again.
    if (c.missingSecond) {
      // Both extracts are written; the second is gone before the archive is made.
      FakeExtractor fake(files, true, 0);
      std::string error;
      std::int64_t rc = 0;
      fake.extractSymbols(&error, &rc);
      fs::remove(files[1]);
      // Kept in a variable because the getter returns a new vector on each call; begin and end
      // taken from two calls would not belong together.
      const auto extracts = fake.extracts();
      QVXUploadEntries entries(extracts.begin(), extracts.end());
      EXPECT_FALSE(controller.zipExtracts(entries)) << c.name;
      // The first extract had been readable, yet a failed archive must not cost its files.
      EXPECT_TRUE(fs::exists(files[0])) << c.name;
      EXPECT_TRUE(fs::exists(files[0] + ".zip")) << c.name;
      continue;
    }
    results = controller.execute();
    const std::string expected =
        c.error.empty() ? "Could not write the symbols archive '" + f.work +
                              "/out/quorvaneSymbols.zip'"
                        : c.error;
    // The code is 1 even where the extractor itself gave 0, so a failure cannot look like success.
    EXPECT_EQ(results.formatResultsToString(),
              "ERROR: Execution failed, rc=1 reason=" + expected)
        << c.name;
    // The requests are checked rather than the uploads, so a delete call would be noticed too.
    EXPECT_TRUE(f.service->peer().requests().empty()) << c.name;
    // In the archive folder case the path exists by design, as the folder made above.
    if (!c.archiveFolder) {
      EXPECT_FALSE(fs::exists(f.work + "/out/quorvaneSymbols.zip")) << c.name;
    }
    for (const auto& file : files) EXPECT_TRUE(fs::exists(file)) << c.name;
  }
}

TEST(QVXRuntimeControllerTest, ServerFailuresAndFileUploads) {
  Fixture f("server");
  // The answer is used up by the next request; later requests get the service's normal handling.
  f.service->enqueue({500, {}, "{\"error\":{\"message\":\"boom\"}}"});
  auto results = f.run({"a_qvxv3"});
  EXPECT_EQ(results.formatResultsToString(), "ERROR: Execution failed, rc=500 reason=boom");
  // The archive outlives a refused upload.
  EXPECT_TRUE(fs::exists(f.work + "/out/quorvaneSymbols.zip"));

  const std::string mapping = f.work + "/mapping.txt";
  std::ofstream(mapping) << "a -> b";
  // With this input type the input path itself is uploaded. The run below passes no extracts,
  // which would be an error for the symbol input used before.
  f.options->setInputType(QVXInputType::file);
  f.options->setOs(QVXOperatingSystem::ANDROID);
  f.options->setInputPath(mapping);
  // Without bundle values the app name takes the bundle id's place in the target. The versions
  // also appear there as 1.0 then 1, the reverse of the upload test above.
  f.options->setBundleInfoProvided(false);
  f.options->setAppName(std::string("App"));
  results = f.run({});
  EXPECT_EQ(results.responseCode(), 0);
  // Points into the results object, so it must not be used after the next run assigns to that
  // object.
  const auto* entries = std::get_if<QVXUploadEntries>(&results.details());
  ASSERT_TRUE(entries != nullptr);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_TRUE((*entries)[0]->uploadSuccess());
  const auto seen = f.service->uploads().back();
  EXPECT_EQ(seen.target, "/api/config/v1/symfiles/app/App/ANDROID/1.0/1");
  EXPECT_EQ(seen.body, "a -> b");
  EXPECT_EQ(seen.contentType, "text/plain");
  // The upload answered with 500 was received but not stored, which leaves just the mapping file.
  EXPECT_EQ(f.service->stored().size(), 1u);

  // The service now refuses the token itself, with no scripted answer. For a file upload its
  // reason follows a fixed prefix, while the archive upload above gave the bare "boom".
  f.options->setAppQVXToken(std::string("wrong"));
  results = f.run({});
  EXPECT_EQ(results.formatResultsToString(),
            "ERROR: Execution failed, rc=401 reason=Could not upload file. Reason: Token "
            "Authentication failed");
}

}  // namespace
}  // namespace qvx::symbols

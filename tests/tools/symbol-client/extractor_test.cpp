// The extractor end to end on folders the tests make from the generated fixtures: input
// resolution, extract files and their archives, and whole runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "platform/foundation/host/host_directory.h"
#include "platform/foundation/host/standard_output.h"
#include "platform/foundation/values/json_serialization.h"
#include "platform/foundation/values/text.h"
#include "platform/foundation/values/property_list_serialization.h"
#include "platform/zip/zip_archive.h"
#include "tests/platform/zip/zip_test_support.h"
#include "tests/tools/symbol-client/symbol_test_support.h"
#include "tools/symbol-client/Sources/qvx_symbol_extractor.h"

namespace qvx::symbols::test {
namespace {

namespace fs = std::filesystem;
using platform::Value;

using platform::test::readWholeFile;
// Reads an archive and checks the CRC of each entry on the way. A bad entry fails the test but
// does not end it, so the caller still gets the full list.
std::vector<platform::test::ZipEntryRead> zipEntries(const std::string& path) {
  auto entries = platform::test::readZipEntries(path);
  for (const auto& entry : entries) EXPECT_TRUE(entry.crcGood) << entry.name;
  return entries;
}

// Gives the tests a temp folder for the extractor's output, apart from the input folders they
// build elsewhere under root_, and the options that point a run at both.
class ExtractorTest : public SymbolToolTest {
 protected:
  void SetUp() override {
    SymbolToolTest::SetUp();
    temp_ = root_ + "/tmp";
    ::mkdir(temp_.c_str(), 0700);
  }

  // A copy of a fixture dSYM at `path`, its DWARF file named `name` and its Info.plist holding
  // the given values (a missing short version when `shortVersion` is nothing).
  void makeDsym(const std::string& path, const std::string& name,
                const std::optional<std::string>& shortVersion = "1.0",
                const std::string& variant = "ios-arm64") {
    fs::create_directories(path + "/Contents/Resources/DWARF");
    fs::copy_file(fixtureDWARF(variant), path + "/Contents/Resources/DWARF/" + name,
                  fs::copy_options::overwrite_existing);
    platform::ValueDict plist{{"CFBundleIdentifier", Value("com.apple.xcode.dsym.com.example." + name)},
                              {"CFBundleVersion", Value("7")}};
    // The key is left out altogether, not written as an empty text; WholeRuns relies on this to
    // have a bundle skipped.
    if (shortVersion) plist.emplace("CFBundleShortVersionString", Value(*shortVersion));
    // A failed ASSERT returns from this helper only, so the calling test goes on, though it is
    // marked as failed.
    ASSERT_TRUE(platform::PropertyListSerialization::writePropertyListToFile(
        Value(plist), path + "/Contents/Info.plist", platform::PropertyListSerialization::Format::Xml));
  }

  // With the default type the run works out what the input is and writes its finding back into
  // these shared options, which is why tests keep the pointer. Passing another type skips that
  // step and lets a test reach the errors of one kind of input directly.
  std::shared_ptr<QVXRuntimeOptions> options(const std::string& input,
                                             QVXInputType type = QVXInputType::NeedsResolving) {
    auto o = std::make_shared<QVXRuntimeOptions>();
    o->setOs(QVXOperatingSystem::IOS);
    o->setTempDir(temp_);
    o->setInputPath(input);
    o->setInputType(type);
    o->setMaxSymbolSize(5000);
    return o;
  }

  std::string temp_;
};

TEST_F(ExtractorTest, ExtractFileOfTheDeviceFixture) {
  auto o = options(fixtureDSYM());
  QVXSymbolExtractor extractor(o);
  std::string error;
  // Starts at a value other than success, so the 0 checked below must have been written by the
  // run.
  std::int64_t rc = -1;
  ASSERT_TRUE(extractor.extractSymbols(&error, &rc)) << error;
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(o->inputType(), QVXInputType::dsym);
  const auto extracts = extractor.extracts();
  ASSERT_EQ(extracts.size(), 1u);
  const auto& entry = *extracts[0];
  const std::string uuid = *entry.uuid();
  // The pattern is DWARF file name, short version, system and architecture joined by '#', then
  // '.', the uuid and the suffix. Other tests build their expected names the same way.
  const std::string plain = temp_ + "/Hello#1.0#IOS#arm64." + uuid + "_qvxv3";
  EXPECT_EQ(entry.extractUncompressedFileName(), plain);
  // No archive name was set in the options, so the extract gets its own archive: the plain name
  // with ".zip" added.
  EXPECT_EQ(entry.extractFileName(), plain + ".zip");
  EXPECT_EQ(entry.extractZipFileName(), plain + ".zip");
  EXPECT_EQ(entry.appName(), "Hello");
  // The prefix "com.apple.xcode.dsym." is taken off here, while the meta below keeps the
  // identifier as the plist has it.
  EXPECT_EQ(entry.processedBundleIndentifier(), "Hello.app");
  EXPECT_EQ(entry.appVersion(), "1");
  EXPECT_EQ(entry.bundleShortVersion(), "1.0");
  EXPECT_EQ(entry.architecture(), "arm64");
  EXPECT_TRUE(entry.bypassUpload());
  EXPECT_EQ(entry.additionalInfo(), "Will be bulk uploaded");
  // The app's time is the plist's modification date cut to whole seconds, so 100.9 would count as
  // 100.
  const auto plistDate = platform::fileAttributes(fixtureDSYM() + "/Contents/Info.plist")->modificationDate;
  EXPECT_EQ(entry.appTimestampSince1970(),
            std::floor(plistDate.timeIntervalSince1970()));

  const std::string content = readWholeFile(plain);
  // The header "###QVXLLDB###" is 3 + 7 + 3 = 13 characters long; the JSON starts right after it,
  // hence substr(13) here and in SystemLibraryTree.
  ASSERT_TRUE(content.starts_with("###QVXLLDB###{"));
  const auto json = platform::JSONSerialization::jsonObjectWithData(content.substr(13));
  ASSERT_TRUE(json) << json.error();
  const Value& meta = (*json)["meta"];
  // The whole dictionary is compared, so an added key fails this as surely as a changed value. The
  // versions are texts, not numbers, and the slide is a hexadecimal text padded to 16 digits.
  EXPECT_EQ(meta, Value::dict({{"dumpVersion", "7"},
                               {"infoVersion", "5"},
                               {"metaVersion", "4"},
                               {"uuid", uuid},
                               {"arch", "arm64"},
                               {"bundle", "com.apple.xcode.dsym.Hello.app"},
                               {"bundleV", "1"},
                               {"bundleS", "1.0"},
                               {"slides", Value::dict({{"LC_SEGMENT_64", "0x0000000100000000"}})}}));
  // 32 characters means the uuid is written without hyphens; with them it would have 36.
  EXPECT_EQ(uuid.size(), 32u);
  EXPECT_GT((*json)["cus"].size(), 0u);
  EXPECT_GT((*json)["cs"].size(), 0u);
  EXPECT_NE((*json)["nd"].stringPtr()->find("addSquares"), std::string::npos);
  EXPECT_EQ(*(*json)["fnd"].stringPtr(), "hello.cunits.c");
  EXPECT_EQ(*(*json)["end"].stringPtr(), "");

  const auto entries = zipEntries(plain + ".zip");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "Hello#1.0#IOS#arm64." + uuid + "_qvxv3");
  // Bit 11 of a ZIP entry's flags says that its name is UTF-8, and method 8 is deflate.
  EXPECT_EQ(entries[0].flag & 0x800, 0x800u);
  EXPECT_EQ(entries[0].method, 8u);
  // The archived copy has the header too; it is the plain file byte for byte.
  EXPECT_EQ(entries[0].bytes, content);
  EXPECT_EQ(entry.sizeUncompressed(), content.size());
  // The compressed size is that of the whole archive file, ZIP headers included, not of the
  // entry's data alone.
  EXPECT_EQ(entry.sizeCompressed(), platform::fileAttributes(plain + ".zip")->size);
}

TEST_F(ExtractorTest, SavingFailsWhenTheZipOrTheJSONFails) {
  std::string error;
  // The zip cannot be made: the save fails and no plain file is written.
  const std::string plain = temp_ + "/E#1#IOS#arm64.u_qvxv3";
  // The folder "missing" does not exist, so the archive cannot be created there. The check on the
  // plain path below fixes the order of work: no plain file may be left behind when the archive
  // fails.
  EXPECT_FALSE(QVXExtractFile::save(plain, temp_ + "/missing/E.zip", "###QVXLLDB###{}", true, &error));
  EXPECT_NE(error, "");
  EXPECT_FALSE(platform::fileAttributes(plain));
  // Appending to a file that is no zip fails as well.
  writeFile(temp_ + "/not.zip", "plain text");
  // The false asks for an entry to be added to an existing archive, where the call above asked for
  // a new one.
  EXPECT_FALSE(QVXExtractFile::save(plain, temp_ + "/not.zip", "###QVXLLDB###{}", false, &error));
  // Text the JSON writer refuses gives no content at all, not the header alone.
  QVXNameTables tables;
  tables.reset();
  // The byte FF cannot occur in UTF-8, so this identifier has no JSON form.
  const auto meta = QVXExtractFile::buildMeta("arm64", "u", {{"bundleIdentifier", "bad\xFF"}}, std::nullopt);
  EXPECT_FALSE(QVXExtractFile::contentData(meta, {}, {}, tables, &error));
  EXPECT_NE(error, "");
  // The same tables with good values do give content, so the refusal above came from the meta.
  // Missing bundle values and an empty slide map leave their keys out instead of writing empty
  // ones. Keys stand in alphabetical order at both levels, and the comparison of the whole text
  // depends on that.
  const auto fine = QVXExtractFile::contentData(
      QVXExtractFile::buildMeta("arm64", "u", {}, std::map<std::string, std::string>{}), {}, {}, tables, &error);
  EXPECT_EQ(*fine, "###QVXLLDB###{\"cs\":[],\"cus\":[],\"end\":\"\",\"fnd\":\"\",\"meta\":{\"arch\":"
                   "\"arm64\",\"dumpVersion\":\"7\",\"infoVersion\":\"5\",\"metaVersion\":\"4\","
                   "\"uuid\":\"u\"},\"nd\":\"\"}");
}

TEST_F(ExtractorTest, PlistTextCannotMoveTheFiles) {
  const std::string dsym = root_ + "/in/App.app.dSYM";
  // The short version becomes part of the file name. Taken as it is, "1/../x" would add folder
  // steps to the path.
  makeDsym(dsym, "App", "1/../x");
  QVXSymbolExtractor extractor(options(dsym));
  std::string error;
  ASSERT_TRUE(extractor.extractSymbols(&error, nullptr)) << error;
  ASSERT_EQ(extractor.extracts().size(), 1u);
  const std::string plain = *extractor.extracts()[0]->extractUncompressedFileName();
  // Each '/' turns into '_' and the dots stay, so 1/../x gives 1_.._x and the file lies directly
  // in temp_.
  EXPECT_EQ(plain, temp_ + "/App#1_.._x#IOS#arm64." + *extractor.extracts()[0]->uuid() + "_qvxv3");
  EXPECT_TRUE(platform::fileAttributes(plain));
}

TEST_F(ExtractorTest, TheNamedArchiveGathersEachDsymsArchitectures) {
  // One universal dSYM puts both of its architectures into the named archive. With a second dSYM
  // after it, the archive starts again, so B's arm64 is all that is left at the end.
  struct Case {
    std::vector<std::pair<std::string, std::string>> dsyms;  // name, variant
    std::vector<std::string> archives;                       // archs in the named archive at the end
  };
  const Case cases[] = {
      {{{"A", "universal"}}, {"x86_64", "arm64"}},
      {{{"A", "universal"}, {"B", "ios-arm64"}}, {"arm64"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case has its own input folder, but the archive all.zip in temp_ is shared. The second
    // case therefore also shows that entries from an earlier run do not stay.
    const std::string folder = root_ + "/collection" + std::to_string(++n);
    for (const auto& [name, variant] : c.dsyms) makeDsym(folder + "/" + name + ".dSYM", name, "2.0", variant);
    auto o = options(folder);
    o->setExtractZipFilename(std::string("all.zip"));
    QVXSymbolExtractor extractor(o);
    std::string error;
    ASSERT_TRUE(extractor.extractSymbols(&error, nullptr)) << error;
    EXPECT_EQ(o->inputType(), QVXInputType::dSYMsCollection);
    std::vector<std::string> archs;
    for (const auto& entry : zipEntries(temp_ + "/all.zip")) {
      // Cuts the architecture out of the entry name. In "A#2.0#IOS#arm64.<uuid>" the mark "#IOS#"
      // is at 5, so the text starts at 10; the next '.' is at 15, which gives 15 - 5 - 5 = 5
      // characters, "arm64". The search for '.' has to start at the mark because the version has a
      // dot of its own at 3.
      archs.push_back(entry.name.substr(entry.name.find("#IOS#") + 5,
                                        entry.name.find('.', entry.name.find("#IOS#")) - entry.name.find("#IOS#") - 5));
    }
    EXPECT_EQ(archs, c.archives);
    // The listed extracts name the shared archive even if a later dSYM has since replaced its
    // content.
    for (const auto& entry : extractor.extracts()) EXPECT_EQ(entry->extractZipFileName(), temp_ + "/all.zip");
  }
}

TEST_F(ExtractorTest, InputResolution) {
  const std::string base = root_ + "/inputs";
  // An Xcode archive: one bundle with its Info.plist, one without (left out).
  makeDsym(base + "/App.xcarchive/dSYMs/App.app.dSYM", "App");
  fs::create_directories(base + "/App.xcarchive/dSYMs/NoPlist.dSYM/Contents");
  writeFile(base + "/App.xcarchive/Info.plist", "<plist/>");
  // A folder whose subfolder holds the bundles.
  makeDsym(base + "/outer/a-first/One.dSYM", "One");
  makeDsym(base + "/outer/b-second/Two.dSYM", "Two");
  // A dSYM bundle that also holds a "dSYMs" folder.
  makeDsym(base + "/Both.dSYM", "Both");
  fs::create_directories(base + "/Both.dSYM/dSYMs");
  // An archive with an empty dSYMs folder.
  fs::create_directories(base + "/Empty.xcarchive/dSYMs");
  writeFile(base + "/Empty.xcarchive/Info.plist", "<plist/>");
  fs::create_directories(base + "/nothing/here");

  // The expected result of the two steps a run takes: the type with the folder it really applies
  // to, then the paths to read there.
  struct Case {
    std::string input;
    QVXInputType type;
    std::string resolved;
    std::vector<std::string> paths;
  };
  // For "outer" the first subfolder with bundles is taken and b-second is not read. Both.dSYM
  // counts as a bundle in spite of its dSYMs folder. An unknown type gives an empty list here and
  // no error; the run reports that case itself, as the failures below show.
  const Case cases[] = {
      {base + "/App.xcarchive", QVXInputType::xcarchive, base + "/App.xcarchive",
       {base + "/App.xcarchive/dSYMs/App.app.dSYM"}},
      {base + "/outer", QVXInputType::dSYMsCollection, base + "/outer/a-first",
       {base + "/outer/a-first/One.dSYM"}},
      {base + "/Both.dSYM", QVXInputType::dsym, base + "/Both.dSYM", {base + "/Both.dSYM"}},
      {base + "/Empty.xcarchive", QVXInputType::xcarchive, base + "/Empty.xcarchive", {}},
      {base + "/nothing", QVXInputType::UNKNOWN, base + "/nothing", {}},
  };
  for (const auto& c : cases) {
    QVXSymbolExtractor extractor(options(c.input));
    // Filled in when the bundles lie in a subfolder; when it stays empty, the input path itself is
    // the one to use.
    std::string sub;
    EXPECT_EQ(extractor.determineInputTypeForPath(c.input, &sub), c.type) << c.input;
    const std::string resolved = sub.empty() ? c.input : sub;
    EXPECT_EQ(resolved, c.resolved);
    std::string error;
    // Compared as an optional: an empty list is a valid answer and differs from no value, which
    // stands for a failure.
    EXPECT_EQ(extractor.determinePathsForDSYMExtraction(resolved, c.type, &error),
              std::optional<std::vector<std::string>>(c.paths))
        << c.input << ": " << error;
  }

  // The archive's error texts, and the run's own.
  fs::create_directories(base + "/NoInfo.xcarchive/dSYMs");
  // The counterpart of NoInfo.xcarchive: this one has the Info.plist and lacks the dSYMs folder,
  // so each of the two fails on a different check.
  fs::create_directories(base + "/NoDsyms.xcarchive");
  writeFile(base + "/NoDsyms.xcarchive/Info.plist", "<plist/>");
  struct Failure {
    std::string input;
    QVXInputType type;
    std::string error;
  };
  // The folder "nothing" appears twice. When its type has to be found, the run stops at that step;
  // when the type is given, that step is skipped and the search that finds no files makes the
  // error.
  const Failure failures[] = {
      {base + "/NoInfo.xcarchive", QVXInputType::xcarchive,
       "Unable to locate app's Info.plist file: " + base + "/NoInfo.xcarchive/Info.plist"},
      {base + "/NoDsyms.xcarchive", QVXInputType::xcarchive,
       "Unable to locate app's dSYMs container path: " + base + "/NoDsyms.xcarchive/dSYMs"},
      {base + "/nothing", QVXInputType::NeedsResolving,
       "Cannot determine type of symbols file: '" + base + "/nothing'"},
      {base + "/nothing", QVXInputType::systemFrameworkCollection,
       "Could not find any valid files in the directory '" + base + "/nothing'"},
  };
  for (const auto& f : failures) {
    QVXSymbolExtractor extractor(options(f.input, f.type));
    std::string error;
    EXPECT_FALSE(extractor.extractSymbols(&error, nullptr)) << f.input;
    EXPECT_EQ(error, f.error);
  }
  // An empty dSYMs folder is a run without extracts.
  QVXSymbolExtractor empty(options(base + "/Empty.xcarchive"));
  std::string error;
  // No bundles in an archive is no failure, unlike a system library folder in which no files are
  // found.
  EXPECT_TRUE(empty.extractSymbols(&error, nullptr));
  EXPECT_TRUE(empty.extracts().empty());
}

TEST_F(ExtractorTest, ZippedInputs) {
  const std::string source = root_ + "/zip-src";
  // The dSYM lies one level below the folder that gets zipped, so the unpacked folder is a
  // collection and not itself a bundle.
  makeDsym(source + "/Zipped.dSYM/", "Zipped");
  const std::string archive = root_ + "/x.zip";
  {
    auto zip = platform::ZipArchiveWriter::open(archive, platform::ZipArchiveWriter::Mode::Create);
    const auto files = platform::sortedSubpaths(source);
    for (const auto& path : *files) {
      // Only files become entries, so unpacking has to create the folders from the entry names.
      if (fs::is_directory(path)) continue;
      // Entry names are relative to the source folder, such as "Zipped.dSYM/Contents/Info.plist";
      // the + 1 drops the slash.
      ASSERT_TRUE(zip->addEntry(path.substr(source.size() + 1), readWholeFile(path), true));
    }
    // Closing writes the central directory. Until then the file is not a complete ZIP archive.
    ASSERT_TRUE(zip->close());
  }
  auto o = options(archive);
  QVXSymbolExtractor extractor(o);
  std::string error;
  ASSERT_TRUE(extractor.extractSymbols(&error, nullptr)) << error;
  // The run replaces the input path in the options with the folder it unpacked to, named after the
  // archive with ".qvxSymbolFile" added, and works out the type from that folder.
  EXPECT_EQ(o->inputPath(), temp_ + "/x.zip.qvxSymbolFile");
  EXPECT_EQ(o->inputType(), QVXInputType::dSYMsCollection);
  EXPECT_EQ(extractor.extracts().size(), 1u);

  // A corrupt zip, and one whose entry leaves the folder: nothing is unpacked.
  writeFile(root_ + "/bad.zip", std::string("PK\x03\x04", 4) + "broken");
  {
    auto zip = platform::ZipArchiveWriter::open(root_ + "/evil.zip", platform::ZipArchiveWriter::Mode::Create);
    // The harmless entry comes first on purpose. If entries were written one by one until the bad
    // name turned up, Ok.dSYM would be on disk.
    ASSERT_TRUE(zip->addEntry("Ok.dSYM/Contents/Info.plist", "<plist/>", true));
    ASSERT_TRUE(zip->addEntry("../evil", "x", true));
    ASSERT_TRUE(zip->close());
  }
  for (const std::string& input : {root_ + "/bad.zip", root_ + "/evil.zip"}) {
    platform::StandardOutputCapture out;
    QVXSymbolExtractor bad(options(input));
    EXPECT_FALSE(bad.extractSymbols(&error, nullptr));
    // The unpacking failure goes to standard output. The run then carries on with the target
    // folder, cannot tell its type, and that second failure is the one the caller gets in the
    // error text.
    EXPECT_EQ(out.lines(), std::vector<std::string>{"Failed to uncompress dSYM zip '" + input + "'"});
    EXPECT_EQ(error, "Cannot determine type of symbols file: '" + temp_ + "/" +
                         std::string(platform::lastPathComponent(input)) + ".qvxSymbolFile'");
    // The entry "../evil" seen from temp_/evil.zip.qvxSymbolFile would land here.
    EXPECT_FALSE(fs::exists(temp_ + "/evil"));
    EXPECT_FALSE(fs::exists(temp_ + "/evil.zip.qvxSymbolFile/Ok.dSYM"));
  }
}

TEST_F(ExtractorTest, SystemLibraryTree) {
  const std::string tree = root_ + "/sys";
  // A framework binary and a dylib are to be found. The copies under PrivateFrameworks and in the
  // hidden folder, and the README, are there to be left out.
  fs::create_directories(tree + "/A.framework");
  fs::create_directories(tree + "/PrivateFrameworks/P.framework");
  fs::create_directories(tree + "/.hidden");
  fs::create_directories(tree + "/lib");
  fs::copy_file(fixtureDWARF(), tree + "/A.framework/A");
  fs::copy_file(fixtureDWARF(), tree + "/lib/libz.dylib");
  fs::copy_file(fixtureDWARF(), tree + "/PrivateFrameworks/P.framework/P");
  fs::copy_file(fixtureDWARF(), tree + "/.hidden/libh.dylib");
  writeFile(tree + "/lib/README", "text");
  QVXSymbolExtractor extractor(options(tree, QVXInputType::systemFrameworkCollection));
  std::string error;
  // Calls the search alone before the whole run, so that a wrong list shows up as such and not as
  // a wrong number of extracts.
  EXPECT_EQ(extractor.determinePathsForSysFrameworkExtraction(tree, &error),
            (std::optional<std::vector<std::string>>{{tree + "/A.framework/A", tree + "/lib/libz.dylib"}}));
  ASSERT_TRUE(extractor.extractSymbols(&error, nullptr)) << error;
  const auto extracts = extractor.extracts();
  // Both files are copies of one binary and share its uuid, yet each gets an extract.
  ASSERT_EQ(extracts.size(), 2u);
  EXPECT_FALSE(extracts[0]->appName());
  EXPECT_EQ(extracts[1]->processedBundleIndentifier(), "com.qvx.system.symbol");
  const std::string name = *extracts[1]->extractUncompressedFileName();
  // With no plist to read, the name comes from the file and the short version is "1". The meta
  // below has "1.0" as the version and the file name as bundleName.
  EXPECT_EQ(name, temp_ + "/libz.dylib#1#IOS#arm64." + *extracts[1]->uuid() + "_qvxv3");
  const auto json = platform::JSONSerialization::jsonObjectWithData(readWholeFile(name).substr(13));
  EXPECT_EQ((*json)["meta"]["bundleName"], Value("libz.dylib"));
  EXPECT_EQ((*json)["meta"]["bundle"], Value("com.qvx.system.symbol"));
  EXPECT_EQ((*json)["meta"]["bundleV"], Value("1.0"));
  EXPECT_EQ((*json)["meta"]["bundleS"], Value("1"));
}

TEST_F(ExtractorTest, WholeRuns) {
  // The run below is checked largely by its log lines, which need the level and the Extract
  // category to be on.
  QVXDiagnostics::setLogLevelWithString("ALL");
  QVXDiagnostics::setCategoryOn(QVXLogCategory::Extract);
  const std::string folder = root_ + "/many";
  // Two Mach-O files and a text file in one DWARF folder: the last Mach-O one is read.
  makeDsym(folder + "/A.dSYM", "A", "1.0", "universal");
  fs::copy_file(fixtureDWARF("ios-simulator-arm64"), folder + "/A.dSYM/Contents/Resources/DWARF/Z");
  writeFile(folder + "/A.dSYM/Contents/Resources/DWARF/notes.txt", "text");
  // No short version: skipped alone.
  makeDsym(folder + "/B.dSYM", "B", std::nullopt);
  // Another bundle whose DWARF file is named like the first one's.
  makeDsym(folder + "/C.dSYM", "Z", "3.0", "ios-arm64");
  // A copy of a bundle already read.
  fs::copy(folder + "/C.dSYM", folder + "/D.dSYM", fs::copy_options::recursive);
  // A Mac build: its architecture fails and is skipped.
  makeDsym(folder + "/E.dSYM", "E", "1.0", "macos-x86_64");

  QVXSymbolExtractor extractor(options(folder));
  std::string error;
  ASSERT_TRUE(extractor.extractSymbols(&error, nullptr)) << error;
  std::vector<std::string> names;
  for (const auto& entry : extractor.extracts()) names.push_back(*entry->appName() + "/" + *entry->architecture());
  // One extract comes from A.dSYM, whose last Mach-O file is Z, and one from C.dSYM. B, D and E
  // add none, and the run still succeeds.
  EXPECT_EQ(names, (std::vector<std::string>{"Z/arm64", "Z/arm64"}));
  ASSERT_EQ(names.size(), 2u);
  // The version is that of A.dSYM's plist although the name is Z: the name follows the DWARF file
  // and the version follows the bundle.
  EXPECT_EQ(extractor.extracts()[0]->bundleShortVersion(), "1.0");
  EXPECT_EQ(extractor.extracts()[1]->bundleShortVersion(), "3.0");
  // Different uuids make these two builds with one name, which brings the warning about several
  // dSYM files for Z. The copy in D.dSYM is reported as already extracted instead.
  EXPECT_NE(extractor.extracts()[0]->uuid(), extractor.extracts()[1]->uuid());
  const auto lines = messages();
  const auto has = [&](const std::string& text) {
    // Matches whole messages, not parts of them, so a changed word anywhere in a line fails the
    // check.
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  };
  // The count of 3 takes in A, Z and notes.txt: it is made before the text file is ruled out.
  EXPECT_TRUE(has("Found more than one (3) potential DWARF files in " + folder +
                  "/A.dSYM/Contents/Resources/DWARF."));
  EXPECT_TRUE(has("Found non Mach-O file in: " + folder + "/A.dSYM/Contents/Resources/DWARF/notes.txt"));
  EXPECT_TRUE(has("Unable to obtain properties for " + folder +
                  "/B.dSYM\n\tReason:Unable to obtain CFBundleShortVersionString property.\n\t"
                  "BYPASSING extraction for this dSYM..."));
  EXPECT_TRUE(has("Found multiple (different) dSYM files for Z. This will impact correct "
                  "symbolication of crashes, as it is undefined which file will be used."));
  EXPECT_TRUE(has("Skipped architecture 'arm64' (Already Extracted)"));
  EXPECT_TRUE(has("Could not create file content. Error: Failed to get symbols for architecture:x86_64 "
                  "==> Error starting parsing architecture x86_64-apple-ios: Could not create valid target."));
  // The error text is set even though the run returned true, so a caller has to go by the return
  // value to tell whether the run failed.
  EXPECT_EQ(error, "ERROR saving extract for architecture:x86_64 ==> description:Failed to get symbols "
                   "for architecture:x86_64 ==> Error starting parsing architecture x86_64-apple-ios: "
                   "Could not create valid target.");
}

}  // namespace
}  // namespace qvx::symbols::test

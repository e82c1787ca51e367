/*
 * Feeds option dictionaries to QVXRuntimeOptions::initWithOptions and checks which ones are
 * accepted, what the accessors then return and which message explains a rejection. Most tests
 * start from upload(), which passes the checks for command, server and credentials, and change a
 * few keys. The outcome arrives in three places: the returned pointer, the static
 * lastFailReason(), and the lines that the base fixture captures in log_. The fail reason is
 * overwritten by the next call and the log keeps growing within a test, so the reason has to be
 * read right after its call and the log cleared between cases.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "platform/foundation/host/host_file_manager.h"
#include "platform/foundation/values/value.h"
#include "tests/tools/symbol-client/symbol_test_support.h"
#include "tools/symbol-client/Sources/qvx_runtime_options.h"

namespace qvx::symbols {
namespace {

using platform::Value;
using platform::ValueDict;
using O = QVXRuntimeOptions;

class RuntimeOptionsTest : public test::SymbolToolTest {
 protected:
  // Options of a valid upload, with the changes given (a none value removes a key).
  static ValueDict upload(const ValueDict& changes = {}) {
    // These four values satisfy the checks for command, server, application id and token, but no
    // input is among them. upload() without changes is therefore still rejected with the
    // "xcarchive, dsym or file not specified" reason; a case that expects an accepted upload has
    // to add an input or a type.
    ValueDict d{{"cmd", Value("upload")},
                {"server", Value("https://h")},
                {"appid", Value("aa-bb")},
                {"apitoken", Value("K-1")}};
    for (const auto& [k, v] : changes) {
      // A none value marks a deletion and is not stored: {"server", none} tests an absent option,
      // while {"server", Value("\t")} replaces the value and tests a blank one. Erasing a key that
      // is not in the dictionary does nothing.
      if (v.isNone()) {
        d.erase(k);
      } else {
        d[k] = v;
      }
    }
    return d;
  }
};

// Many rows break more than one rule, and the expected reason then pins which check runs first.
// The "Upload" row has neither server nor credentials, yet expects the complaint about the
// command. Moving a check in initWithOptions can therefore fail rows that seem to have nothing to
// do with it.
TEST_F(RuntimeOptionsTest, EachOptionIsCheckedInOrder) {
  const std::string dsym = test::fixtureDSYM();
  const std::string dir = test::makeFolder("inputs");
  const std::string uuid = "4C4C443C-5555-3144-A15A-155BC8D4CDCD";
  // The iOS row accepts this file without a version, while the Android row asks for one. Two bytes
  // are no complete zip archive, so acceptance also shows that checking the options does not
  // unpack the file.
  const std::string archive = dir + "/App#2.1#IOS#arm64." + uuid + "_qvxv3.zip";
  const std::string mapping = dir + "/mapping.txt";
  // A path that exists but is a regular file. The two folder options word this differently:
  // tempdir reports "is not a directory!", outdir reports "does not exist!".
  const std::string notAFolder = dir + "/plain";
  test::writeFile(archive, "PK");
  test::writeFile(mapping, "x");
  test::writeFile(notAFolder, "x");
  // Both "~/x" rows need this file. symbolsfile expands the path and finds it; dsym looks up the
  // literal "~/x" and fails although the expanded path exists, so the failure is due to the
  // missing expansion and not to a missing file.
  test::writeFile(root_ + "/x", "x");  // $HOME/x
  test::writeFile(dir + "/exclude.txt", "a.swift\n\nb.swift\n");
  const Value none;
  using Check = std::function<void(const O&)>;
  const struct {
    const char* name;
    ValueDict options;
    std::string reason;  // empty: accepted
    // A {} in the table makes this an empty std::function. The loop tests it before the call,
    // because calling an empty one throws std::bad_function_call.
    Check check;
  } cases[] = {
      {"no command", {}, "Please specify at least one operation: -help, -delete, -info, -status, -list, or -upload.", {}},
      {"commands are case-sensitive, first failure wins", {{"cmd", Value("Upload")}},
       "-cmd specified is invalid", {}},
      {"server needed", upload({{"server", none}}),
       "Please specify a server (e.g. symbols.example.com)", {}},
      {"blank server is absent", upload({{"server", Value("\t")}}),
       "Please specify a server (e.g. symbols.example.com)", {}},
      {"decode needs no server or credentials",
       {{"cmd", Value("decode")}, {"s", Value(dsym)}}, "",
       [&](const O& o) {
         // Only cmd and s are given, so the expectations below pin the defaults. Options that were
         // not given come back as nullopt and not as empty strings, and "s" is read as the short
         // form of symbolsfile.
         EXPECT_EQ(o.commmand(), QVXCommand::decode);
         EXPECT_EQ(o.server(), std::nullopt);
         EXPECT_EQ(o.appQVXId(), std::nullopt);
         EXPECT_EQ(o.inputPath(), dsym);
         // symbolsfile does not tell what kind of item the path is, so the type stays open here.
         // The file option, by contrast, settles it as QVXInputType::file at once.
         EXPECT_EQ(o.inputType(), QVXInputType::NeedsResolving);
         EXPECT_EQ(o.os(), QVXOperatingSystem::NotSpecified);
         EXPECT_EQ(o.symbolProcessing(), QVXSymbolProcessing::line);
         EXPECT_EQ(o.maxSymbolSize(), 5000);
         EXPECT_FALSE(o.allowAnyCert());
         EXPECT_FALSE(o.bundleInfoProvided());
         EXPECT_EQ(o.extractZipFilename(), std::nullopt);
         EXPECT_TRUE(o.isOptionsValid());
       }},
      {"one trailing slash goes", upload({{"server", Value("https://h//")}, {"symbolsfile", Value(dsym)}}),
       "", [](const O& o) { EXPECT_EQ(o.server(), "https://h/"); }},
      {"symbolsfile expands ~", upload({{"symbolsfile", Value(" ~/x\n")}}), "",
       [&](const O& o) { EXPECT_EQ(o.inputPath(), root_ + "/x"); }},
      {"dsym does not", upload({{"dsym", Value("~/x")}}), "dsym file '~/x' does not exist!", {}},
      {"a missing input is named first",
       upload({{"symbolsfile", Value(dir + "/a")}, {"dsym", Value(dsym)}}),
       "symbolsfile '" + dir + "/a' does not exist!", {}},
      {"inputs exclude each other", upload({{"symbolsfile", Value(dsym)}, {"dsym", Value(dsym)}}),
       "symbolsfile, xcarchive, dsym and file are mutually exclusive - only one can be specified.",
       {}},
      {"a path is no format", upload({{"s", Value(dir + "/%@%s%n")}}),
       "symbolsfile '" + dir + "/%@%s%n' does not exist!", {}},
      {"file alone is Android and needs a version", upload({{"file", Value(mapping)}}),
       "Version is required for -upload flag and file option", {}},
      {"file with a version", upload({{"f", Value(mapping)}, {"bundleId", Value("b")}, {"version", Value("3")}, {"versionStr", Value("1.0")}}),
       "", [](const O& o) {
         // No os is given in this row: ANDROID follows from the use of the file option, here in
         // its short form "f".
         EXPECT_EQ(o.os(), QVXOperatingSystem::ANDROID);
         EXPECT_EQ(o.inputType(), QVXInputType::file);
         // True because bundleId, version and versionStr are all present. The info row that gives
         // bundleId alone is rejected for the other two.
         EXPECT_TRUE(o.bundleInfoProvided());
       }},
      {"an extract archive needs no version on iOS",
       upload({{"os", Value("iOS")}, {"file", Value(archive)}}), "",
       [&](const O& o) {
         // The case of os does not matter: the table uses "iOS", "ios", "android" and "tvos", and
         // none of them is reported as an invalid system. Command names, in contrast, have to
         // match exactly.
         EXPECT_EQ(o.os(), QVXOperatingSystem::IOS);
         EXPECT_EQ(o.inputPath(), archive);
       }},
      {"but does on Android", upload({{"os", Value("android")}, {"file", Value(archive)}}),
       "Version is required for -upload flag and file option", {}},
      {"Android takes no dSYM", upload({{"os", Value("android")}, {"symbolsfile", Value(dsym)}}),
       "Android operating system is not valid for -upload flag and symbolsfile option", {}},
      {"unknown os", upload({{"os", Value("linux")}, {"symbolsfile", Value(dsym)}}),
       "Please specify a valid operating system, either iOS, tvOS or Android", {}},
      {"delete with both versions",
       upload({{"cmd", Value("del")}, {"os", Value("ios")}, {"version", Value("3")}, {"versionsOlderThan", Value("2")}}),
       "version & versionsOlderThan are mutually exclusive ==> only one can be specified", {}},
      {"delete without either", upload({{"cmd", Value("delete")}, {"os", Value("tvos")}}),
       "The -delete flag requires either version or versionsOlderThan", {}},
      {"delete without os", upload({{"cmd", Value("delete")}, {"version", Value("3")}}),
       "Please specify a valid operating system, either iOS, tvOS or Android", {}},
      {"delete by versionsOlderThan alone",
       upload({{"cmd", Value("delete")}, {"os", Value("ios")}, {"versionsOlderThan", Value("2")}}), "",
       [](const O& o) {
         // versionsOlderThan alone is enough to say what to delete. Giving version as well is
         // rejected, and so is giving neither.
         EXPECT_EQ(o.versionsOlderThan(), "2");
         EXPECT_EQ(o.os(), QVXOperatingSystem::IOS);
         // A delete needs no input, and the path is then nullopt. The row for type "other" below
         // expects an empty string instead, so code that only tests whether a path is present
         // treats the two differently.
         EXPECT_EQ(o.inputPath(), std::nullopt);
       }},
      {"bundle values come together", upload({{"cmd", Value("i")}, {"bundleId", Value("b")}}),
       "bundleId, version and versionStr parameters should be present together", {}},
      {"application id", upload({{"cmd", Value("st")}, {"appid", Value(" ")}}),
       "quorvane application id not specified", {}},
      {"application token", upload({{"cmd", Value("st")}, {"apitoken", none}}),
       "quorvane application token not specified", {}},
      {"upload needs an input", upload(),
       "xcarchive, dsym or file not specified and is required for -upload flag", {}},
      {"other type ignores the inputs", upload({{"type", Value("other")}, {"symbolsfile", Value(dsym)}}), "",
       [](const O& o) {
         // symbolsfile names an existing dSYM here, yet its path is dropped for this type.
         EXPECT_EQ(o.inputPath(), "");
         EXPECT_EQ(o.inputType(), QVXInputType::NeedsResolving);
       }},
      {"a system collection needs inputdir", upload({{"type", Value("sys_collection")}}),
       "If option 'type' is used, also option 'inputdir' needs to be set", {}},
      {"a system collection", upload({{"type", Value("sys_collection")}, {"inputdir", Value("~/libs")}}), "",
       [&](const O& o) {
         // The type option decides this value, and inputdir supplies the path in place of the
         // usual input options.
         EXPECT_EQ(o.inputType(), QVXInputType::systemFrameworkCollection);
         // inputdir expands "~", but nothing in this test creates the folder "libs": the path is
         // accepted without a check that it exists.
         EXPECT_EQ(o.inputPath(), root_ + "/libs");
       }},
      {"numbers and switches",
       upload({{"symbolsfile", Value(dsym)}, {"allowAnyCert", Value("0")}, {"mangledNames", Value("  +007")},
               {"extraInfo", Value("-0")}, {"version", Value(42)}, {"bundleId", Value("b")},
               {"versionStr", Value(2.5)}, {"verbose", Value(false)}, {"usePlainArch", Value("no")},
               {"printmap", Value("TRUE")}, {"symbols", Value("basic")}, {"excludeFiles", Value(dir + "/exclude.txt")}}),
       "", [](const O& o) {
         EXPECT_FALSE(o.allowAnyCert());
         // Leading blanks, a sign and zeros are passed over, so "  +007" is true because of the 7
         // and "-0" is false for want of another digit. In the rows below "00" is false, while
         // "Yes" and "t" are true.
         EXPECT_TRUE(o.addMangledNamesInExtract());
         EXPECT_FALSE(o.addExtraInfoInExtract());
         // Numbers in the dictionary are turned into text: the integer 42 becomes "42" and 2.5
         // becomes "2.5".
         EXPECT_EQ(o.version(), "42");
         EXPECT_EQ(o.versionStr(), "2.5");
         // verbose is given as false and usePlainArch as "no", yet both read as true. For these
         // two the presence of the key counts, not its value, unlike allowAnyCert, where "0" means
         // off.
         EXPECT_TRUE(o.isVerbose());
         EXPECT_TRUE(o.usePlainArchitecture());
         EXPECT_TRUE(o.printMap());
         // The value has to match in case too: "basic" is taken here, while the row with "Line" is
         // rejected.
         EXPECT_EQ(o.symbolProcessing(), QVXSymbolProcessing::basic);
         // The text is split at each newline and empty pieces are kept. "a.swift\n\nb.swift\n" has
         // three newlines and so gives four pieces, the last one empty because nothing follows the
         // final newline.
         EXPECT_EQ(o.excludeFiles(), (std::vector<std::string>{"a.swift", "", "b.swift", ""}));
       }},
      {"more switches",
       upload({{"symbolsfile", Value(dsym)}, {"allowAnyCert", Value("1")}, {"mangledNames", Value("00")},
               {"extraInfo", Value("Yes")}, {"excludeFiles", Value(dir + "/none.txt")}, {"maxSymbolSize", Value(" -12x")}}),
       "", [](const O& o) {
         EXPECT_TRUE(o.allowAnyCert());
         EXPECT_FALSE(o.addMangledNamesInExtract());
         EXPECT_TRUE(o.addExtraInfoInExtract());
         // A list file that does not exist is no reason to reject the options; they behave as if
         // none had been given. A missing symbolsfile or dsym does reject them.
         EXPECT_EQ(o.excludeFiles(), std::nullopt);
         // Reading stops at the first character that is no digit, so " -12x" gives -12, and the
         // negative number is passed on unchanged. "abc" has no digits at all and gives 0.
         EXPECT_EQ(o.maxSymbolSize(), -12);
       }},
      {"t is true", upload({{"symbolsfile", Value(dsym)}, {"mangledNames", Value("t")}, {"allowAnyCert", Value(true)}}), "",
       [](const O& o) {
         EXPECT_TRUE(o.addMangledNamesInExtract());
         EXPECT_TRUE(o.allowAnyCert());
       }},
      {"symbols", upload({{"symbolsfile", Value(dsym)}, {"symbols", Value("Line")}}),
       "invalid option 'Line' specified for symbols", {}},
      {"maxSymbolSize=abc switches the limit off",
       upload({{"symbolsfile", Value(dsym)}, {"maxSymbolSize", Value("abc")}}), "",
       [](const O& o) { EXPECT_EQ(o.maxSymbolSize(), 0); }},
      {"extractFilename gains .zip",
       {{"cmd", Value("decode")}, {"s", Value(dsym)}, {"extractFilename", Value("out")}}, "",
       [](const O& o) { EXPECT_EQ(o.extractZipFilename(), "out.zip"); }},
      {".gz stays", {{"cmd", Value("decode")}, {"s", Value(dsym)}, {"extractFilename", Value("out.gz")}}, "",
       [](const O& o) { EXPECT_EQ(o.extractZipFilename(), "out.gz"); }},
      {"only for decode", upload({{"s", Value(dsym)}, {"extractFilename", Value("out")}}), "",
       [](const O& o) { EXPECT_EQ(o.extractZipFilename(), std::nullopt); }},
      {"tempdir missing", upload({{"s", Value(dsym)}, {"tempdir", Value(dir + "/nope")}}),
       "tempdir directory '" + dir + "/nope' does not exist!", {}},
      {"tempdir a file", upload({{"s", Value(dsym)}, {"tempdir", Value(notAFolder)}}),
       "tempdir directory '" + notAFolder + "' is not a directory!", {}},
      {"outdir missing", upload({{"s", Value(dsym)}, {"outdir", Value("~/nope")}}),
       "outputDirectory directory '~/nope' does not exist!", {}},
      {"outdir a file", upload({{"s", Value(dsym)}, {"outdir", Value(notAFolder)}}),
       "outputDirectory directory '" + notAFolder + "' does not exist!", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, lines.back() could be a line of an earlier row and hide a rejection that
    // logged nothing.
    log_->clear();
    const auto options = O::initWithOptions(c.options);
    // Accepted rows follow rejected ones in the table, so an empty reason here also proves that a
    // successful call clears the reason of the one before.
    EXPECT_EQ(O::lastFailReason(), c.reason);
    if (c.reason.empty()) {
      // ASSERT leaves the whole test, not just this row. It has to come before the dereference
      // below, and the rows after a failing one are then not run.
      ASSERT_TRUE(options);
      EXPECT_TRUE(options->isOptionsValid());
      if (c.check) c.check(*options);
    } else {
      EXPECT_FALSE(options);
      const auto lines = log_->lines();
      ASSERT_FALSE(lines.empty());
      // The 26 characters are the level "SEVERE" (6), a tab, the category "Config" padded with
      // blanks to 18, and another tab: 6 + 1 + 18 + 1.
      EXPECT_EQ(lines.back().substr(0, 26), "SEVERE\tConfig            \t");
      // Only the last message is compared, since a call can log others before it, such as the one
      // about the log level.
      EXPECT_EQ(messages().back(), c.reason);
    }
  }
}

TEST_F(RuntimeOptionsTest, MaxSymbolSizeZeroIsAnnounced) {
  // The sign is accepted, so "+0" reads as 0, and 0 switches the size check off. The whole log is
  // compared below, so an additional line from initWithOptions fails this test as well.
  ASSERT_TRUE(O::initWithOptions(upload({{"s", Value(test::fixtureDSYM())}, {"maxSymbolSize", Value("+0")}})));
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "log level set to INFO",
                            "maxSymbolSize set to 0. Disabling maximum symbol size check."}));
}

// tempdir is given in each row because the default folder gets a new name on each call and could
// not be written into the expected text.
TEST_F(RuntimeOptionsTest, VerboseSummaryFollowsTheInputOption) {
  const std::string dsym = test::fixtureDSYM();
  const std::string temp = test::makeFolder("temp");
  // The rows cover symbolsfile, x, dsym and f in turn. The first three show the path under the
  // long option name, so "x" appears as xcarchive, whereas a file input adds no line of its own.
  // Values that are absent but belong to the command print as (null), like the server of the
  // decode.
  const struct {
    ValueDict options;
    std::string summary;
  } cases[] = {
      {{{"cmd", Value("decode")}, {"symbolsfile", Value(dsym)}, {"verbose", Value(true)},
        {"tempdir", Value(temp)}},
       "Program runtime options...\n\t-decode server=(null)\n\t\tsymbolsfile='" + dsym +
           "'\n\t\ttempDir='" + temp + "'"},
      {upload({{"x", Value(dsym)}, {"verbose", Value("0")}, {"tempdir", Value(temp)}}),
       "Program runtime options...\n\t-upload server=https://h\n\t\txcarchive='" + dsym +
           "'\n\t\ttempDir='" + temp + "'"},
      {upload({{"cmd", Value("del")}, {"os", Value("ios")}, {"dsym", Value(dsym)}, {"verbose", Value("1")},
               {"versionsOlderThan", Value("7")}, {"tempdir", Value(temp)}}),
       "Program runtime options...\n\t-delete server=https://h appname=(null) versionsOlderThan=7"
       "\n\t\tdsym='" + dsym + "'\n\t\ttempDir='" + temp + "'"},
      {upload({{"cmd", Value("del")}, {"os", Value("ios")}, {"f", Value(dsym)}, {"verbose", Value("1")},
               {"app", Value("App")}, {"version", Value("7")}, {"bundleId", Value("b")},
               {"versionStr", Value("1")}, {"tempdir", Value(temp)}}),
       "Program runtime options...\n\t-delete server=https://h appname=App version=7"
       "\n\t\ttempDir='" + temp + "'"},
  };
  for (const auto& c : cases) {
    log_->clear();
    ASSERT_TRUE(O::initWithOptions(c.options)) << O::lastFailReason();
    // The summary is expected last, after the line about the log level. The second row gives
    // verbose as "0" and still gets one.
    EXPECT_EQ(messages().back(), c.summary);
  }
  // Without an input option, or without verbose, there is no summary.
  log_->clear();
  ASSERT_TRUE(O::initWithOptions(upload({{"cmd", Value("info")}, {"verbose", Value(true)}})));
  // The comparison covers the whole log, which is what proves that no summary was written.
  EXPECT_EQ(messages(), std::vector<std::string>{"log level set to INFO"});
}

TEST_F(RuntimeOptionsTest, DefaultTempDirIsAPrivateNewFolderInTMPDIR) {
  const auto options = O::initWithOptions(upload({{"s", Value(test::fixtureDSYM())}}));
  ASSERT_TRUE(options);
  const std::string dir = *options->tempDir();
  // SetUp points TMPDIR at root_, so the folder has to lie directly below it.
  EXPECT_EQ(dir.substr(0, root_.size() + 1), root_ + "/");
  // The folder name is 36 characters long. With a root of 30 characters the whole path has 30 + 1
  // + 36 = 67.
  EXPECT_EQ(dir.size(), root_.size() + 1 + 36);
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask drops the bits for the file type and keeps the permissions. 0700 lets the owner alone
  // list, enter or change the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const auto second = O::initWithOptions(upload({{"s", Value(test::fixtureDSYM())}}));
  // Two calls in one process must not share a folder, or their working files could collide.
  EXPECT_NE(second->tempDir(), options->tempDir());
}

TEST_F(RuntimeOptionsTest, TempDirAccessIsCheckedInOrder) {
  // CI runs as root, where file modes do not refuse access: a replaced file manager does.
  struct Refusing : platform::HostFileManager {
    // A flag can only take access away: while it is true, the answer comes from the real
    // HostFileManager.
    bool writable = true, readable = true;
    bool isWritableFileAtPath(const std::string& p) const override {
      return writable && HostFileManager::isWritableFileAtPath(p);
    }
    bool isReadableFileAtPath(const std::string& p) const override {
      return readable && HostFileManager::isReadableFileAtPath(p);
    }
  };
  // The test keeps this pointer so that it can change the flags while the manager is in use.
  const auto files = std::make_shared<Refusing>();
  platform::ScopedHostFileManager scoped(files);
  const std::string temp = test::makeFolder("access");
  const auto options = upload({{"s", Value(test::fixtureDSYM())}, {"tempdir", Value(temp)}});
  // Both kinds of access are refused at first, to pin the order: the message about writing has to
  // win. Once writing is allowed again, the same dictionary gets as far as the check for reading.
  files->writable = false;
  files->readable = false;
  EXPECT_FALSE(O::initWithOptions(options));
  EXPECT_EQ(O::lastFailReason(), "tempdir directory '" + temp + "' is not writeable!");
  files->writable = true;
  EXPECT_FALSE(O::initWithOptions(options));
  EXPECT_EQ(O::lastFailReason(), "tempdir directory '" + temp + "' is not readable!");
  files->readable = true;
  // Nothing but the flags has changed since the rejections, so the earlier failures came from them
  // and left nothing behind.
  EXPECT_TRUE(O::initWithOptions(options));
  EXPECT_EQ(O::lastFailReason(), "");
}

TEST_F(RuntimeOptionsTest, OutputDirectoryResolvesLinksElseCurrentFolderElsePWD) {
  const std::string dir = test::makeFolder("out");
  ASSERT_EQ(::mkdir((dir + "/real").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((dir + "/real").c_str(), (dir + "/link").c_str()), 0);
  // The path is followed as the system does it: link leads to real, ".." goes back up to dir, and
  // link leads to real again. The result has to be free of links and dots. The comparison works
  // because testRoot() has already resolved the links above dir.
  auto options = upload({{"s", Value(test::fixtureDSYM())}, {"outdir", Value(dir + "/link/../link")}});
  EXPECT_EQ(O::initWithOptions(options)->outputDirectory(), dir + "/real");

  // Without outdir, the current folder of the process is used.
  options.erase("outdir");
  ASSERT_EQ(::chdir((dir + "/real").c_str()), 0);
  EXPECT_EQ(O::initWithOptions(options)->outputDirectory(), dir + "/real");

  // With its folder removed, the process can no longer ask the system for its current folder, and
  // PWD is the next source.
  ASSERT_EQ(::rmdir((dir + "/real").c_str()), 0);  // the current folder is gone
  ::setenv("PWD", "/from/pwd", 1);
  // The value of PWD is taken as it stands: nothing in this test creates /from/pwd.
  EXPECT_EQ(O::initWithOptions(options)->outputDirectory(), "/from/pwd");
  ::unsetenv("PWD");
  // Now neither source yields a folder, and this is a rejection, not a fallback to some default.
  EXPECT_FALSE(O::initWithOptions(options));
  EXPECT_EQ(O::lastFailReason(), "could not determine current directory");
  // The current folder belongs to the whole process. Later tests run in the same program would
  // otherwise start in a folder that no longer exists.
  ASSERT_EQ(::chdir(dir.c_str()), 0);
}

TEST_F(RuntimeOptionsTest, RejectionsStaySilentWhenTheLogIsOff) {
  EXPECT_FALSE(O::initWithOptions(upload({{"logLevel", Value("OFF")}})));
  // "fine" does not switch the log back on: the level OFF from the first call outlives that call,
  // and this rejection is not logged either.
  EXPECT_FALSE(O::initWithOptions(upload({{"logLevel", Value("fine")}})));
  // The reason is recorded whether or not it is logged, so callers can still report it when the
  // log is off.
  EXPECT_EQ(O::lastFailReason(), "xcarchive, dsym or file not specified and is required for -upload flag");
  EXPECT_TRUE(log_->lines().empty());
}

TEST_F(RuntimeOptionsTest, HelpersAndTextForms) {
  const ValueDict d{{"a", Value("")}, {"b", Value::data({})}, {"c", Value(0)}, {"d", Value("x")}};
  // Keys are tried in the order given. The empty string and the empty data count as absent, the
  // number 0 counts as a value, and so the search ends at "c" and does not reach "d".
  EXPECT_EQ(*O::getOptionValue(d, {"a", "b", "c", "d"}), Value(0));
  EXPECT_EQ(O::getOptionValue(d, {"a", "b", "z"}), nullptr);

  const auto trimmed = O::trimValuesOfDict(
      {{"k", Value(" \nsyms\t")}, {"x", Value(" \nkept \r\n")}, {"n", Value(3)}}, {"x"});
  EXPECT_EQ(trimmed.at("k"), Value("syms"));
  // Keys named in the second argument lose only the line break at their end: of " \nkept \r\n" the
  // final "\r\n" goes, while the blanks and the leading newline stay. Other strings are trimmed on
  // both sides, and numbers are left alone.
  EXPECT_EQ(trimmed.at("x"), Value(" \nkept "));
  EXPECT_EQ(trimmed.at("n"), Value(3));

  for (const char* cmd : {"-del", "-delete", "-i", "-info", "-st", "-status", "-up", "-upload", "-decode"}) {
    EXPECT_TRUE(O::isCmd(cmd)) << cmd;
  }
  // The dash and the exact case are part of the name. -list and -help are refused here although
  // the message for a missing command offers them.
  for (const char* arg : {"", "-", "del", "-Upload", "--upload", "-list", "-help"}) {
    EXPECT_FALSE(O::isCmd(arg)) << arg;
  }
  EXPECT_EQ(O::cmdToString(QVXCommand::del), "delete");
  EXPECT_EQ(O::cmdToString(QVXCommand::none), "*UNKNOWN*");
  EXPECT_EQ(O::cmdToString(static_cast<QVXCommand>(9)), "???");
  EXPECT_EQ(O::osToString(static_cast<QVXOperatingSystem>(4)), "Unknown");
  EXPECT_EQ(O::inputTypeToString(QVXInputType::dSYMsCollection), "dSYMsCollection");
  EXPECT_EQ(O::inputTypeToString(static_cast<QVXInputType>(7)), "???");
  // "st" and "ab" are equally long, and the first one wins. An empty list has no longest element
  // and gives nullopt.
  EXPECT_EQ(O::getLongestElement({"st", "ab", "a"}), "st");
  EXPECT_EQ(O::getLongestElement({}), std::nullopt);

  // The untrimmed dictionary is the settings source.
  const ValueDict given{{"cmd", Value(" info ")}, {"logLevel", Value("WARNING")}};
  // The result is ignored, since only the side effects matter here: the stored dictionary and the
  // log level.
  O::initWithOptions(given);
  // Equality holds only if the blanks around "info" are still there, so the stored copy must not
  // be the trimmed one.
  EXPECT_EQ(O::getDefaultBundleOrOptions(), given);
  EXPECT_EQ(QVXDiagnostics::logLevel(), QVXLogLevel::WARNING);
}

}  // namespace
}  // namespace qvx::symbols

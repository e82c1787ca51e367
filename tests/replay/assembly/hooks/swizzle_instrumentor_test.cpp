/*
 * Exercises the method-swapping engine on small classes built at run time, then the instrument
 * pass that picks which kinds to hook. The engine tests register a class with originals,
 * replacements and placeholder backups, install, send selectors and compare the recorded calls, so
 * the order of entries shows which body ran and whether it reached the original. The instrument
 * tests set a flavor, pass exclusions and compare the kept kinds, the log lines and the recorded
 * classes. The tests compare the whole set of swizzled classes, so each body runs in
 * runInHookProcess and counts on that set starting empty.
 */
#include "replay/QuorvaneSessionReplay/assembly/hooks/swizzle_instrumentor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/runtime/runtime.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "tests/replay/assembly/hooks/hook_process.h"

namespace qvx::replay {
namespace swizzle_instrumentor_test {

using hook_process::calls;
using hook_process::runInHookProcess;
using hook_process::takeCalls;
using platform::Class;
using platform::ClassBuilder;
using platform::Object;
using platform::Sel;
using qvx::testing::RecordingLegacyLogger;

// A method that records `name` and returns nothing.
auto recorder(std::string name) {
  // The name is captured by value because the closure lives on as a method body long after this
  // call has returned.
  return [name](Object&) { calls().push_back(name); };
}

// A replacement that records `name`, then runs the backup `backup`.
auto forwarder(std::string name, std::string backup) {
  // The backup is looked up by selector at each call, so the hook runs whatever body the install
  // has put under that name. Until then it would record "placeholder".
  return [name, backup](Object& self) {
    calls().push_back(name);
    self.send<void>(Sel::named(backup));
  };
}

void sendEach(const platform::Id& object, std::initializer_list<const char*> selectors) {
  for (const char* selector : selectors) object->send<void>(Sel::named(selector));
}

// The position in the list matters: an original is paired with the replacement at the same index
// of the other list.
std::vector<SwizzledMethod> methodsOf(Class* cls, std::initializer_list<const char*> selectors) {
  std::vector<SwizzledMethod> list;
  for (const char* selector : selectors) list.push_back({Sel::named(selector), cls});
  return list;
}

// Records keep their level as an integer, hence the cast of the enum before comparing.
std::size_t severeLines(const RecordingLegacyLogger& logger) {
  const auto records = logger.records();
  return std::count_if(records.begin(), records.end(), [](const auto& record) {
    return record.level == static_cast<std::int64_t>(LogLevel::severe);
  });
}

// Entries are class names with "_swizzled" appended, such as "EngineChild_swizzled". The set
// belongs to the shared instrumentor, so it gathers the installs of the whole process.
std::set<std::string> classesSwizzled() {
  return Assembly::shared().swizzleInstrumentor()->classesSwizzled();
}

// EngineChild only inherits greet, so the install has to give it a method of its own. Swapping the
// body found on EngineBase would hook that class and every other subclass too, and a plain
// EngineBase object has no backup method for the hook to call.
TEST(ReplaySwizzleEngineTest, AnInheritedMethodGetsAnOverrideOfItsOwnAndOnlyOneInstall) {
  runInHookProcess([](RecordingLegacyLogger& logger) {
    Class* base = ClassBuilder<>("EngineBase", platform::NSObject::staticClass())
                      .method("greet", recorder("base greet"))
                      .registerClass();
    // The backup selector is built from the class name and the original selector:
    // backUp_EngineChild_greet. Its body has to be overwritten by the install; "placeholder"
    // turning up in a call log would mean that the original was not copied there.
    Class* child = ClassBuilder<>("EngineChild", base)
                       .method("qvGreet", forwarder("hook", "backUp_EngineChild_greet"))
                       .method("backUp_EngineChild_greet", recorder("placeholder"))
                       .registerClass();
    // Taken before the install, so that the later comparison can tell whether the base class was
    // touched.
    const platform::Imp baseImp =
        platform::class_getInstanceMethod(base, Sel::named("greet"))->implementation();

    SwizzlingProtocol::swizzleMe(child, methodsOf(child, {"greet"}), methodsOf(child, {"qvGreet"}));
    const auto childObject = platform::create<platform::NSObject>(child);
    const auto baseObject = platform::create<platform::NSObject>(base);
    sendEach(childObject, {"greet"});
    sendEach(baseObject, {"greet"});
    // The first two entries come from the child, whose hook runs and then forwards to the
    // inherited body. The third comes from the base object, which goes straight to its own body.
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"hook", "base greet", "base greet"}));
    EXPECT_EQ(platform::class_getInstanceMethod(base, Sel::named("greet"))->implementation(),
              baseImp);
    // This list holds only methods declared on the class itself. A lookup with
    // class_getInstanceMethod would also search the superclass and find greet even without an
    // override.
    const auto own = platform::class_copyMethodList(child);
    EXPECT_TRUE(std::any_of(own.begin(), own.end(), [](const platform::Method* m) {
      return m->name() == Sel::named("greet");
    }));
    EXPECT_EQ(classesSwizzled(), (std::set<std::string>{"EngineChild_swizzled"}));
    EXPECT_EQ(logger.count("Swizzling EngineChild class"), 1u);

    // A second install changes and logs nothing: the hook never reaches itself through its backup.
    logger.clear();
    SwizzlingProtocol::swizzleMe(child, methodsOf(child, {"greet"}), methodsOf(child, {"qvGreet"}));
    sendEach(childObject, {"greet"});
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"hook", "base greet"}));
    EXPECT_TRUE(logger.records().empty());
  });
}

// The third pair lacks its backup, so the failure comes when the first two pairs are valid and
// could already be installed. The class must come out whole: either every pair is in place or none
// is.
TEST(ReplaySwizzleEngineTest, AMissingThirdBackupRestoresTheFirstTwoAndLeavesTheClassUnmarked) {
  runInHookProcess([](RecordingLegacyLogger& logger) {
    Class* cls = ClassBuilder<>("EngineThree", platform::NSObject::staticClass())
                     .method("a", recorder("a"))
                     .method("b", recorder("b"))
                     .method("c", recorder("c"))
                     .method("qvA", forwarder("qvA", "backUp_EngineThree_a"))
                     .method("qvB", forwarder("qvB", "backUp_EngineThree_b"))
                     .method("qvC", forwarder("qvC", "backUp_EngineThree_c"))
                     .method("backUp_EngineThree_a", recorder("placeholder"))
                     .method("backUp_EngineThree_b", recorder("placeholder"))
                     .registerClass();
    // Both attempts below use the same lists, so the only difference between failing and
    // succeeding is the backup method added in between.
    const auto originals = methodsOf(cls, {"a", "b", "c"});
    const auto replacements = methodsOf(cls, {"qvA", "qvB", "qvC"});
    const auto object = platform::create<platform::NSObject>(cls);

    SwizzlingProtocol::swizzleMe(cls, originals, replacements);
    sendEach(object, {"a", "b", "c"});
    // No "qvA" or "qvB" appears, so the first two selectors run their original bodies again. A
    // hook left on either one would add its name before the letter.
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(classesSwizzled().empty());
    // swizzleMe does not throw to its caller here: the failure shows only as one general SEVERE
    // line naming the class.
    EXPECT_EQ(severeLines(logger), 1u);
    EXPECT_EQ(logger.count("EngineThree class was NOT properly swizzled!!"), 1u);
    EXPECT_EQ(logger.count("bakcUp"), 0u) << "the error itself is not logged";

    // The class was left unmarked, so a later call installs it once its placeholder is there.
    const platform::Imp placeholder = platform::makeImp(recorder("placeholder"));
    // The method is added with the type encoding of its own implementation. The encoding has to
    // agree with that of the original, because a backup of another call form is treated as not
    // declared.
    platform::class_addMethod(cls, Sel::named("backUp_EngineThree_c"), placeholder,
                              placeholder->types());
    SwizzlingProtocol::swizzleMe(cls, originals, replacements);
    sendEach(object, {"a", "c"});
    // The "a" after "qvA" also shows that the failed attempt left no hook behind in the backup.
    // Had backUp_EngineThree_a still pointed at qvA, the hook would call itself without end.
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"qvA", "a", "qvC", "c"}));
    EXPECT_EQ(classesSwizzled(), (std::set<std::string>{"EngineThree_swizzled"}));
  });
}

// With originals a and b but only qvA to replace them, index 0 is installed and index 1 is passed
// over. So b keeps its body, and the class is still recorded as swizzled.
TEST(ReplaySwizzleEngineTest, ListsOfUnequalLengthInstallOnlyThePositionsBothHave) {
  runInHookProcess([](RecordingLegacyLogger&) {
    Class* cls = ClassBuilder<>("EngineUneven", platform::NSObject::staticClass())
                     .method("a", recorder("a"))
                     .method("b", recorder("b"))
                     .method("qvA", forwarder("qvA", "backUp_EngineUneven_a"))
                     .method("backUp_EngineUneven_a", recorder("placeholder"))
                     .registerClass();
    SwizzlingProtocol::swizzleMe(cls, methodsOf(cls, {"a", "b"}), methodsOf(cls, {"qvA"}));
    sendEach(platform::create<platform::NSObject>(cls), {"a", "b"});
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"qvA", "a", "b"}));
    EXPECT_EQ(classesSwizzled(), (std::set<std::string>{"EngineUneven_swizzled"}));
  });
}

// The four failures as the engine reports them, and a replacement or backup that does not fit its
// original (another call form) counting as not declared: nothing of the class changes.
TEST(ReplaySwizzleEngineTest, EachFailureHasItsTextAndAMisfitTwinIsRefused) {
  runInHookProcess([](RecordingLegacyLogger&) {
    Class* cls = ClassBuilder<>("EngineErrors", platform::NSObject::staticClass())
                     .method("a", recorder("a"))
                     .method("b", recorder("b"))
                     .method("qvB", forwarder("qvB", "backUp_EngineErrors_b"))
                     .method("qvWide:", [](Object&, bool) {})
                     .method("qvA", forwarder("qvA", "backUp_EngineErrors_a"))
                     .method("backUp_EngineErrors_a", [](Object&) -> long { return 0; })
                     .registerClass();
    // The engine is called directly because swizzleMe turns a failure into a general log line,
    // while these cases need the error itself.
    auto engine = Assembly::shared().swizzleInstrumentor();
    struct Case {
      const char* name;
      std::vector<SwizzledMethod> originals;
      std::vector<SwizzledMethod> replacements;
      // True runs unswizzle instead of swizzle. Its error text wraps a list of failures instead of
      // describing a single one.
      bool restore;
      std::string text;
    };
    // One class serves all the cases, which works only because a refused call leaves it unchanged.
    // The misfits are deliberate: qvWide: takes a bool where a takes nothing, and
    // backUp_EngineErrors_a returns a long where a returns nothing. For b the replacement fits,
    // but no backup is declared, so both the install and the restore stop there.
    const Case cases[] = {
        {"no original", methodsOf(cls, {"missing"}), methodsOf(cls, {"qvB"}), false,
         "Failed to Swizzle \"EngineErrors\" class. No \"missing\" selector found"},
        {"no replacement", methodsOf(cls, {"a"}), methodsOf(cls, {"qvMissing"}), false,
         "Fail Swizzling class \"EngineErrors\". No \"qvMissing\" selector found in class "
         "\"EngineErrors\""},
        {"misfit replacement", methodsOf(cls, {"a"}), methodsOf(cls, {"qvWide:"}), false,
         "Fail Swizzling class \"EngineErrors\". No \"qvWide:\" selector found in class "
         "\"EngineErrors\""},
        {"no backup", methodsOf(cls, {"b"}), methodsOf(cls, {"qvB"}), false,
         "Fail Swizzling class EngineErrors. No bakcUp selector \"backUp_EngineErrors_b\" found "
         "in class \"EngineErrors\""},
        {"misfit backup", methodsOf(cls, {"a"}), methodsOf(cls, {"qvA"}), false,
         "Fail Swizzling class EngineErrors. No bakcUp selector \"backUp_EngineErrors_a\" found "
         "in class \"EngineErrors\""},
        {"restoring without backup", methodsOf(cls, {"b"}), methodsOf(cls, {"qvB"}), true,
         "Instrumentor failed to un-swizzle due to these errors:[noBackUpMethodDeclared("
         "EngineErrors, backUp_EngineErrors_b, EngineErrors)]"},
    };
    for (const auto& c : cases) {
      // Stays empty when nothing is thrown, so a call that wrongly succeeds fails the comparison
      // below.
      std::string text;
      try {
        if (c.restore) {
          engine->unswizzle(c.originals, c.replacements);
        } else {
          engine->swizzle(c.originals, c.replacements);
        }
      } catch (const SwizzleInstrumentorError& error) {
        text = errorDescription(error);
      }
      EXPECT_EQ(text, c.text) << c.name;
      // Both selectors are sent after every case, not just the one under test, so a partial change
      // is pinned to the case that caused it.
      sendEach(platform::create<platform::NSObject>(cls), {"a", "b"});
      EXPECT_EQ(takeCalls(), (std::vector<std::string>{"a", "b"})) << c.name;
    }
  });
}

// ---- instrument(excluding:)
// ----------------------------------------------------------------------

// The SEVERE lines of instrument: one per hookable kind whose row could not be installed (none
// here: every row's class and replacements are in this process).
std::vector<std::string> notSwizzledLines(const RecordingLegacyLogger& logger) {
  std::vector<std::string> lines;
  for (const auto& record : logger.records()) {
    if (record.level == static_cast<std::int64_t>(LogLevel::severe))
      lines.push_back(record.message);
  }
  return lines;
}

// The flavor and the exclusions are the input of a run, and the remaining fields are what it must
// produce. Kinds and classes are not one to one: the 15 kinds of the plain case record 12 classes,
// as keyboard, textField and lifecycle add no class name of their own.
struct InstrumentCase {
  const char* name;
  const char* flavor;  // the QVXFlavor property, mapped to "pl", "rn", "fl"
  std::set<SRControls> excluded;
  // Compared as a vector, so the order counts as well as the content.
  std::vector<SRControls> kinds;      // what hookedControls keeps
  // Kinds excluded by the caller come first, followed by those the flavor drops. In the "rn" case
  // "WebView" therefore leads the list, ahead of "Window", although it stands tenth when
  // everything is excluded.
  const char* exclusionLine;          // none: no exclusion line
  std::set<std::string> swizzled;     // the classes recorded afterwards
  std::vector<std::string> failures;  // the SEVERE lines, in order
};

const std::vector<InstrumentCase>& instrumentCases() {
  using K = SRControls;
  // Built on first use and kept for the life of the process, so the references handed out stay
  // valid.
  static const std::vector<InstrumentCase> cases = {
      {"plain, nothing excluded",
       "",
       {},
       {kAllSRControls.begin(), kAllSRControls.end()},
       nullptr,
       {"UIApplication_swizzled", "UIWindow_swizzled", "UIViewController_swizzled",
        "UINavigationController_swizzled", "UIAlertController_swizzled",
        "UITabBarController_swizzled", "UIScrollView_swizzled", "UITableView_swizzled",
        "WKWebView_swizzled", "MKMapView_swizzled", "UIDatePicker_swizzled", "UISwitch_swizzled"},
       {}},
      {"everything excluded",
       "",
       {kAllSRControls.begin(), kAllSRControls.end()},
       {},
       "Excluded controls from Swizzling [\"Application\", \"Window\", \"ViewController\", "
       "\"NavigationController\", \"DatePicker\", \"Switch\", \"ScrollView\", \"TableView\", "
       "\"AlertView\", \"WebView\", \"TabBar\", \"MapView\", \"Keyboard\", \"TextField\", "
       "\"Lifecycle\"]",
       {},
       {}},
      {"rn, web view excluded",
       "react_native",
       {K::webView},
       {K::application, K::viewController, K::switch_, K::scrollView, K::alertView, K::keyboard,
        K::textField, K::lifecycle},
       "Excluded controls from Swizzling [\"WebView\", \"Window\", \"NavigationController\", "
       "\"DatePicker\", \"TableView\", \"TabBar\", \"MapView\"]",
       {"UIApplication_swizzled", "UIViewController_swizzled", "UIAlertController_swizzled",
        "UIScrollView_swizzled", "UISwitch_swizzled"},
       {}},
      {"fl",
       "flutter",
       {},
       {K::application, K::keyboard, K::textField, K::lifecycle},
       "Excluded controls from Swizzling [\"Window\", \"ViewController\", "
       "\"NavigationController\", \"DatePicker\", \"Switch\", \"ScrollView\", \"TableView\", "
       "\"AlertView\", \"WebView\", \"TabBar\", \"MapView\"]",
       {"UIApplication_swizzled"},
       {}},
  };
  return cases;
}

// The parameter is an index into instrumentCases(), not the case itself.
class ReplayInstrumentTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ReplayInstrumentTest, KeepsTheKindsThePolicyLeavesAndLogsTheRest) {
  runInHookProcess([](RecordingLegacyLogger& logger) {
    const InstrumentCase& c = instrumentCases()[GetParam()];
    // The flavor has to be in place before the two calls below, whose results depend on it. The
    // qualified name is needed because a plain Assembly in this namespace means the replay
    // registry, while the property manager belongs to the core one.
    qvx::Assembly::shared().retainedPropertyManager()->addOverrides(
        {{"QVXFlavor", platform::Value(std::string(c.flavor))}});

    // Checked apart from instrument, so that a failure shows whether the choice of kinds or their
    // installation went wrong.
    EXPECT_EQ(hookedControls(c.excluded), c.kinds);
    Assembly::shared().swizzleInstrumentor()->instrument(c.excluded);

    const auto records = logger.records();
    const auto banner = std::find_if(records.begin(), records.end(), [](const auto& record) {
      // Searching backwards from position 0 can match only at the very start, which makes this a
      // prefix test. The part after the prefix is left open.
      return record.message.rfind("### Quorvane Mobile Session Replay Agent (iOS) ", 0) == 0;
    });
    // Must stop the test here, because the iterator is dereferenced on the next line.
    ASSERT_NE(banner, records.end());
    EXPECT_TRUE(banner->force);
    // The prefix match already guarantees far more than four characters, so the subtraction cannot
    // wrap around.
    EXPECT_EQ(banner->message.substr(banner->message.size() - 4), " ###");
    // Counting by the common opening first also catches an extra exclusion line with different
    // contents, which a count of the full text alone would miss.
    const std::size_t exclusionLines = logger.count("Excluded controls from Swizzling ");
    EXPECT_EQ(exclusionLines, c.exclusionLine ? 1u : 0u);
    if (c.exclusionLine) {
      EXPECT_EQ(logger.count(c.exclusionLine), 1u);
    }
    EXPECT_EQ(classesSwizzled(), c.swizzled);
    EXPECT_EQ(notSwizzledLines(logger), c.failures);
  });
}

std::string instrumentCaseName(const ::testing::TestParamInfo<std::size_t>& info) {
  // Listed in the order of instrumentCases(), since the same index picks the case and its name.
  static const char* const names[] = {"PlainNothingExcluded", "EverythingExcluded", "ReactNative",
                                      "Flutter"};
  return names[info.param];
}

// The range must grow with instrumentCases() and with the array of names. A fifth case would
// silently not run while the upper bound stays 4, and raising the bound without adding a name
// would read past the end of the array.
INSTANTIATE_TEST_SUITE_P(Flavours, ReplayInstrumentTest, ::testing::Range<std::size_t>(0, 4),
                         instrumentCaseName);

}  // namespace swizzle_instrumentor_test
}  // namespace qvx::replay

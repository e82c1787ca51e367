// The masking configuration, its class conditions, the rules and the verdicts.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/mapkit/mk_map_view.h"
#include "platform/webkit/wk_web_view.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/assembly/entry/agent_manager.h"
#include "replay/QuorvaneSessionReplay/control/configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/screenshots/masking_configuration.h"
#include "replay/QuorvaneSessionReplay/screenshots/swiftui_masking.h"
#include "replay/QuorvaneSessionReplay/screenshots/validation_errors.h"
#include "replay/QuorvaneSessionReplay/screenshots/validation_rules.h"
#include "replay/QuorvaneSessionReplay/screenshots/validator.h"
#include "tests/replay/screenshots/logged_screen_fixture.h"
#include "tests/support/recording_legacy_logger.h"

namespace qvx::replay {
namespace {

using namespace screen_fixture;
using Rules = std::vector<std::shared_ptr<ValidationProtocol>>;

// Adds two helpers that turn a rule's exception into a value, so tests can compare error codes
// directly.
class MaskingTest : public LoggedScreenTest {
 public:
  // The error `validate` throws, or none.
  static std::optional<ReplayError> errorOf(const ValidationProtocol& rule, const platform::Id& in) {
    try {
      rule.validate(in);
      return std::nullopt;
    } catch (const ReplayError& error) {
      return error;
    }
  }
  // Returns the errors collected inside a ValidatorError, or an empty list when the input passes.
  // They are copied out because the exception ends with the handler. Each collected error has to
  // be a ReplayError, since the result of the cast is dereferenced.
  static std::vector<ReplayError> failureOf(const ValidationProtocol& rule, const platform::Id& in) {
    try {
      rule.validate(in);
    } catch (const ValidatorError& failure) {
      std::vector<ReplayError> out;
      for (const auto& e : failure.errors()) out.push_back(*dynamic_cast<const ReplayError*>(e.get()));
      return out;
    }
    return {};
  }

};

// ---- Configuration ----

TEST_F(MaskingTest, OnlyACustomConfigurationChangesAndTheLockHoldsForGood) {
  using E = MaskingConfigurationError;
  // Gives the code of the error a change throws, or nothing when the change goes through. It also
  // checks that the error belongs to the configuration's own enum.
  const auto codeOf = [](const std::function<void()>& change) -> std::optional<std::int64_t> {
    try {
      change();
      return std::nullopt;
    } catch (const ReplayError& error) {
      EXPECT_EQ(error.enumName(), "MaskingConfigurationError");
      return error.code();
    }
  };
  // The level is checked before the lock and before the list's contents: a locked configuration
  // still reports notCustomConfiguration, and so does a call with an empty list.
  for (const auto level : {MaskingLevelType::maskAll, MaskingLevelType::maskInputsAndWebViews}) {
    for (const bool locked : {false, true}) {
      MaskingConfiguration configuration(level);
      if (locked) configuration.lock();
      const std::vector<std::function<void()>> changes = {
          [&] { configuration.add(MaskingRule::texts); },
          [&] { configuration.addAllRules(); },
          [&] { configuration.remove(MaskingRule::texts); },
          [&] { configuration.removeAllRules(); },
          [&] { configuration.addMaskedView({}); },
          [&] { configuration.addNonMaskedView({"a"}); },
          [&] { configuration.removeMaskedView({"a"}); },
          [&] { configuration.removeNonMaskedView({}); }};
      for (const auto& change : changes) {
        EXPECT_EQ(codeOf(change), E::notCustomConfiguration) << int(level) << locked;
      }
      EXPECT_TRUE(configuration.getMasklist().empty());
      EXPECT_TRUE(configuration.getNonMasklist().empty());
    }
  }
  EXPECT_EQ(MaskingConfiguration(MaskingLevelType::maskInputsAndWebViews)
                .maskingRulesContainer()
                .maskingRules(),
            (std::set<MaskingRule>{MaskingRule::inputFields, MaskingRule::webViews}));
  // A refusal because of the level leaves no log line, unlike a refusal because of the lock
  // further down.
  EXPECT_TRUE(logger_->lines().empty());

  MaskingConfiguration custom(MaskingLevelType::custom);
  custom.addMaskedView({"kept"});
  // Removing an identifier that was never added is not an error.
  custom.removeMaskedView({"absent"});
  custom.lock();
  EXPECT_FALSE(custom.isOpen());
  EXPECT_EQ(codeOf([&] { custom.addMaskedView({}); }), std::nullopt);
  EXPECT_TRUE(logger_->lines().empty()) << "an empty list meets no lock";
  EXPECT_EQ(codeOf([&] { custom.addMaskedView({"a", "b"}); }), E::maskingConfigurationLocked);
  EXPECT_EQ(codeOf([&] { custom.add(MaskingRule::texts); }), E::maskingConfigurationLocked);
  // Two changes met the lock, so two equal lines are expected, each at level 3. The call with the
  // empty list added none.
  EXPECT_EQ(logger_->lines(),
            (std::vector<testing::RecordingLegacyLogger::Line>(
                2, {std::int64_t(LogCategory::configuration), 3,
                    "Trying to modify a locked configuration"})));
  // The refused call with "a" and "b" must leave nothing behind, not even the first of the two.
  EXPECT_EQ(custom.getMasklist(), std::set<std::string>{"kept"});
}

// These forms report failure by returning false and filling the error pointer instead of throwing.
// On success the error stays unset.
TEST_F(MaskingTest, SelectorFormsAnswerNoWithTheErrorExactlyWhenTheOperationThrows) {
  MaskingConfiguration custom(MaskingLevelType::custom);
  std::optional<platform::NSError> error;
  EXPECT_TRUE(custom.addWithRule(1, &error));
  EXPECT_FALSE(error);
  EXPECT_TRUE(custom.removeMaskedViewWithViewIds({"x"}, nullptr));
  // Rule 9 matches no known rule, so the failure is a ValidationError, not one about the
  // configuration. The domain ends in the name of the error's enum, which tells the two apart
  // although both have code 1 here.
  EXPECT_FALSE(custom.addWithRule(9, &error)) << "an unknown rule";
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "QuorvaneSessionReplay.ValidationError");
  EXPECT_EQ(error->code(), 1);
  custom.lock();
  // Cleared so that the next failure has to fill it again; the old error would otherwise satisfy
  // the assertion.
  error.reset();
  EXPECT_FALSE(custom.addMaskedViewWithViewIds({"a"}, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "QuorvaneSessionReplay.MaskingConfigurationError");
  EXPECT_EQ(error->code(), 1);
  EXPECT_FALSE(custom.removeAllRulesAndReturnError(nullptr)) << "a null pointer is allowed";
  // An unknown level number falls back to maskAll, the strictest choice, rather than failing.
  EXPECT_EQ(MaskingConfiguration::initWithMaskingLevelType(7)->maskingLevelType(),
            MaskingLevelType::maskAll);
}

TEST_F(MaskingTest, TheAgentRefusesAReplacementOfALockedConfiguration) {
  const auto controller = std::make_shared<ConfigurationController>(nullptr);
  auto first = std::make_shared<MaskingConfiguration>(MaskingLevelType::custom);
  // Passing true here makes the first configuration final: the next replacement is answered with
  // false, and the first one stays current.
  EXPECT_TRUE(controller->replaceOpenMaskingConfiguration(first, true));
  EXPECT_FALSE(controller->replaceOpenMaskingConfiguration(
      std::make_shared<MaskingConfiguration>(MaskingLevelType::custom), false));
  EXPECT_EQ(controller->currentMaskingConfiguration(), first);
}

// ---- Conditions ----

TEST_F(MaskingTest, ClassConditionsFollowTheRules) {
  auto editable = UITextView::make("a");
  auto readOnly = UITextView::make("b");
  // A text view moves between rules with this flag: editable, it belongs to inputFields;
  // read-only, to texts.
  readOnly->setEditable(false);
  // A class derived from UILabel, to show that a condition covers subclasses and not just the
  // exact class.
  auto labelSubclass =
      UIView::make<UILabel>(privateUIKitClass("AppTitleLabel", UILabel::staticClass()));
  // Converts the typed pointers to platform::Id, so that one table can hold views of different
  // classes.
  const auto id = [](auto object) -> platform::Id { return object; };
  const auto marker = [](QVMaskKind kind) -> platform::Id {
    return QVSwiftUIMaskMarkerView::make(kind, nullptr);
  };
  struct Row {
    const char* name;
    std::set<MaskingRule> rules;
    platform::Id object;
    bool matches;
  };
  using R = MaskingRule;
  // The rows come in pairs where a rule must match one object and leave a similar one alone, such
  // as the editable and the read-only text view. The last two check the edges: no rule enabled,
  // and a null object.
  const std::vector<Row> rows = {
      {"editable under inputs", {R::inputFields}, id(editable), true},
      {"read-only under inputs", {R::inputFields}, id(readOnly), false},
      {"editable under texts", {R::texts}, id(editable), false},
      {"read-only under texts", {R::texts}, id(readOnly), true},
      {"editable under both", {R::inputFields, R::texts}, id(editable), true},
      {"read-only under both", {R::inputFields, R::texts}, id(readOnly), true},
      {"label subclass", {R::texts}, id(labelSubclass), true},
      {"text marker", {R::texts}, marker(QVMaskKind::text), true},
      {"label marker", {R::texts}, marker(QVMaskKind::label), true},
      {"image marker under texts", {R::texts}, marker(QVMaskKind::image), false},
      {"image marker under images", {R::images}, marker(QVMaskKind::image), true},
      {"web view", {R::webViews}, id(platform::WKWebView::make()), true},
      {"map view", {R::mapViews}, id(platform::MKMapView::make()), true},
      {"switch", {R::switches}, id(UIView::make<UIView>(uikitClassNamed("UISwitch"))), true},
      {"date picker", {R::datePickers}, id(UIDatePicker::make()), true},
      {"nothing enabled", {}, id(UILabel::make("x")), false},
      {"not an object", {R::texts}, nullptr, false},
  };
  for (const Row& row : rows) {
    MaskingConfiguration configuration(MaskingLevelType::custom);
    // A custom configuration starts with rules already enabled. Without this step the rows that
    // expect no match would meet rules they do not list.
    configuration.removeAllRules();
    for (const auto rule : row.rules) configuration.add(rule);
    EXPECT_EQ(configuration.matchesMaskingCondition(row.object), row.matches) << row.name;
  }

  MaskingConfiguration again(MaskingLevelType::custom);
  // Removing a rule and adding it back must neither lose conditions nor pile up duplicates, so the
  // count ends where it began.
  const auto before = again.maskingConditionsWrapper().maskingConditions()->size();
  again.remove(R::texts);
  again.add(R::texts);
  EXPECT_EQ(again.maskingConditionsWrapper().maskingConditions()->size(), before);
  EXPECT_TRUE(again.matchesMaskingCondition(readOnly));
}

TEST_F(MaskingTest, FlavourAndSwiftUISwitchAreReadAtRebuildNotAtMatch) {
  const auto drawing = viewOfClass("CGDrawingView", CGRectMake(0, 0, 1, 1));
  const auto drawingLayer = CALayer::make(CALayer::classNamed("CGDrawingLayer"));
  const auto imageLayer = CALayer::make(CALayer::classNamed("ImageLayer"));
  MaskingConfiguration configuration(MaskingLevelType::custom);
  // The conditions were built with the SwiftUI switch off, and in that state the drawing view and
  // both layer classes count as masked.
  EXPECT_TRUE(configuration.matchesMaskingCondition(drawing)) << "switch off";
  EXPECT_TRUE(configuration.matchesMaskingCondition(drawingLayer));
  EXPECT_TRUE(configuration.matchesMaskingCondition(imageLayer));

  setProperty("QVXSwiftUIEnableSessionReplayInstrumentation", platform::Value(true));
  EXPECT_TRUE(configuration.matchesMaskingCondition(drawing)) << "not read at match";
  // Texts is already enabled, so this changes no rule, but adding it rebuilds the conditions. That
  // is the moment the new switch value takes effect and the SwiftUI classes drop out.
  configuration.add(MaskingRule::texts);
  EXPECT_FALSE(configuration.matchesMaskingCondition(drawing)) << "read at rebuild";
  EXPECT_FALSE(configuration.matchesMaskingCondition(drawingLayer));
  EXPECT_FALSE(configuration.matchesMaskingCondition(imageLayer));

  // React Native text classes count once they exist and the flavour is "rn".
  setProperty("QVXFlavor", platform::Value("react_native"));
  // Rebuilds with the new flavour before the class exists. The paragraph view therefore does not
  // match until the second rebuild below, which finds the class registered.
  configuration.add(MaskingRule::texts);
  privateViewClass("RCTParagraphView");
  const auto paragraph = viewOfClass("RCTParagraphView", CGRectMake(0, 0, 1, 1));
  EXPECT_FALSE(configuration.matchesMaskingCondition(paragraph)) << "registered after the rebuild";
  configuration.add(MaskingRule::texts);
  EXPECT_TRUE(configuration.matchesMaskingCondition(paragraph));
}

// One thread changes rules and identifiers while the main thread matches and reads the list. The
// test looks for crashes and torn reads as much as for the final values.
TEST_F(MaskingTest, AnAppThreadChangesRulesAndIdsWhileMainMatches) {
  MaskingConfiguration configuration(MaskingLevelType::custom);
  std::atomic<bool> stop{false};
  std::thread app([&] {
    for (int i = 0; i < 300; ++i) {
      configuration.remove(MaskingRule::texts);
      configuration.addMaskedView({"id" + std::to_string(i)});
      configuration.add(MaskingRule::texts);
    }
    stop = true;
  });
  const auto label = UILabel::make("x");
  const auto image = UIImageView::make();
  std::size_t images = 0;
  while (!stop) {
    // The result is dropped because the other thread keeps removing and adding texts, so either
    // answer is right. The images rule is left alone by that thread, which is why the next line
    // can count its matches.
    configuration.matchesMaskingCondition(label);
    images += configuration.matchesMaskingCondition(image);
    configuration.getMasklist();
  }
  app.join();
  EXPECT_GT(images, 0u) << "images stay masked throughout";
  // Read after the join, when no writer is left. The thread added id0 to id299, all different, and
  // none may be lost.
  EXPECT_EQ(configuration.getMasklist().size(), 300u);
}

// ---- Rules, validator and verdicts ----

TEST_F(MaskingTest, IdentifierRulesTestSubstringsCaseSensitively) {
  auto custom = std::make_shared<MaskingConfiguration>(MaskingLevelType::custom);
  custom->addMaskedView({"secret"});
  const NotContainsDefaultMaskingKeyRule defaultKey;
  const NotContainsMaskedKeyRule masked(custom);
  const auto withId = [](const std::string& id) {
    auto view = UIView::make();
    view->setAccessibilityIdentifier(id);
    return view;
  };
  // The key may stand anywhere in the identifier, here between "a" and "b".
  EXPECT_EQ(errorOf(defaultKey, withId("a data-qvrum-mask b"))->code(),
            MaskingValidatorError::containsDefaultMaskingKey);
  EXPECT_FALSE(errorOf(defaultKey, withId("")));
  EXPECT_EQ(errorOf(masked, withId("app.secret"))->code(), MaskingValidatorError::containsMaskedKey);
  EXPECT_FALSE(errorOf(masked, withId("app.SECRET")));
  // A layer is the wrong kind of input for this rule. It answers with a ValidationError, so
  // callers can tell that apart from a key that was found.
  EXPECT_EQ(errorOf(defaultKey, CALayer::make())->enumName(), "ValidationError");
}

// An empty string is contained in any string, so an empty entry tested as a substring would match
// each view that has an identifier. Entries made up of blanks have to be skipped, in the masked
// and the non-masked list alike.
TEST_F(MaskingTest, EmptyAndBlankIdentifiersMatchNothingInEitherList) {
  const auto withId = [](const std::string& id) {
    auto view = UIView::make();
    view->setAccessibilityIdentifier(id);
    return view;
  };
  struct Case {
    const char* name;
    std::vector<std::string> listed;
    bool matches;
  };
  // Blank includes the Unicode spaces U+00A0 and U+3000, not just the ASCII ones. The last row
  // shows that blanks are skipped one by one: "card" in the same list still matches.
  const Case cases[] = {
      {"empty", {""}, false},
      {"one space", {" "}, false},
      {"spaces, tab and line break", {"  \t\n"}, false},
      {"no-break space", {"\u00A0"}, false},
      {"ideographic space", {"\u3000"}, false},
      {"blank beside a real identifier", {"", " ", "card"}, true},
  };
  // Holds every blank of the table.
  const auto view = withId("card  \t\n number\u00A0\u3000");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto custom = std::make_shared<MaskingConfiguration>(MaskingLevelType::custom);
    custom->addMaskedView(c.listed);
    custom->addNonMaskedView(c.listed);
    const auto masked = errorOf(NotContainsMaskedKeyRule(custom), view);
    const auto nonMasked = errorOf(NotContainsNonMaskedKeyRule(custom), view);
    EXPECT_EQ(masked.has_value(), c.matches);
    EXPECT_EQ(nonMasked.has_value(), c.matches);
    if (c.matches) {
      EXPECT_EQ(masked->code(), MaskingValidatorError::containsMaskedKey);
      EXPECT_EQ(nonMasked->code(), MaskingValidatorError::containsNonMaskedKey);
    }
  }
}

// A verdict has three values: none means the view is shown as it is, false means it is masked, and
// true means it is not captured at all.
TEST_F(MaskingTest, VerdictsOfTheNotMaskedValidator) {
  auto custom = std::make_shared<MaskingConfiguration>(MaskingLevelType::custom);
  custom->addNonMaskedView({"public"});
  Assembly::shared().configurationController()->setCurrentMaskingConfiguration(custom);
  const auto validator = Assembly::shared().makeNotMaskedValidator();

  auto label = UILabel::make("x");
  label->setAccessibilityIdentifier("public.title");
  // The label would fall under texts, but "public" occurs in its identifier and the non-masked
  // list wins. That exception is logged once, at level 0.
  EXPECT_EQ(validator->verdict(*label), std::nullopt);
  EXPECT_EQ(logger_->lines(),
            (std::vector<testing::RecordingLegacyLogger::Line>{
                {std::int64_t(LogCategory::tracking), 0,
                 "public.title view is not masked as it is in the nonMasked views list"}}));
  // With both keys in one identifier the default masking key wins over the non-masked list, so the
  // view is masked.
  label->setAccessibilityIdentifier("public.title data-qvrum-mask");
  EXPECT_EQ(validator->verdict(*label), false);
  auto secure = UITextField::make("pin");
  secure->setSecureTextEntry(true);
  EXPECT_EQ(validator->verdict(*secure), true) << "not captured, not merely masked";
  EXPECT_EQ(validator->verdict(*UIView::make()), std::nullopt);
}

TEST_F(MaskingTest, VisibilityRulesAndTheValidatorsShape) {
  auto source = std::make_shared<ImageDataSource>();
  const IsInsideScreenBoundsValidationRule bounds(source);
  const NotNilWindowValidationRule windowRule;
  auto inside = UIView::make(CGRectMake(10, 10, 10, 10));
  auto outside = UIView::make(CGRectMake(-100, -100, 10, 10));
  window_->addSubview(inside);
  window_->addSubview(outside);
  // The screen bounds come from the key window. Until there is one, even a view at a valid
  // position fails.
  EXPECT_TRUE(errorOf(bounds, inside)) << "no window yet";
  window_->makeKeyAndVisible();
  EXPECT_FALSE(errorOf(bounds, inside));
  EXPECT_EQ(errorOf(bounds, outside)->code(), VisibleValidationError::notInsideScreenBounds);
  // A window counts as being in a window, so the root of a tree passes this rule.
  EXPECT_FALSE(errorOf(windowRule, window_));
  EXPECT_EQ(errorOf(windowRule, UIView::make())->code(), VisibleValidationError::windowIsNil);

  // A validator without rules fails instead of passing. Its verdict is true, so a set-up mistake
  // leads to a view not being captured rather than to one being shown.
  EXPECT_EQ(failureOf(Validator({}), inside)[0].code(), ValidationError::emptyValidations);
  EXPECT_EQ(Validator({}).verdict(*inside), true);
  // The rule expects a view, so a bare layer is reported as invalid input and not as a missing
  // window.
  EXPECT_EQ(failureOf(Validator({std::make_shared<NotNilWindowValidationRule>()}), CALayer::make())[0]
                .code(),
            ValidationError::invalidInput);
  // The inner validator has one failing rule. Its error must reach the outer caller with its own
  // code, not wrapped once per level.
  const Validator nested({std::make_shared<Validator>(Rules{std::make_shared<NotNilWindowValidationRule>()})});
  EXPECT_EQ(errorOf(nested, UIView::make())->code(), VisibleValidationError::windowIsNil)
      << "a single nested error arrives unwrapped";
}

TEST_F(MaskingTest, ReactNativeIdentifiersAndTransparentAncestors) {
  // Views answering nativeId or nativeID with text, and one answering a number.
  Class* lower = ClassBuilder<>("RNLowerView", UIView::staticClass())
                     .method("nativeId", [](Object&) { return std::string("x data-qvrum-mask"); })
                     .registerClass();
  Class* upper = ClassBuilder<>("RNUpperView", UIView::staticClass())
                     .method("nativeID", [](Object&) { return std::string("data-qvrum-mask"); })
                     .registerClass();
  // A numeric identifier has no text to search, so the rule lets the view through.
  Class* number = ClassBuilder<>("RNNumberView", UIView::staticClass())
                      .method("nativeID", [](Object&) { return std::int64_t{7}; })
                      .registerClass();
  const NotContainsReactNativeNativeIDRule rule;
  EXPECT_TRUE(errorOf(rule, UIView::make(lower)));
  EXPECT_TRUE(errorOf(rule, UIView::make(upper)));
  EXPECT_FALSE(errorOf(rule, UIView::make(number)));
  EXPECT_FALSE(errorOf(rule, UIView::make()));

  auto parent = UIView::make(CGRectMake(0, 0, 50, 50));
  parent->setAlpha(0.5);
  auto child = UIView::make(CGRectMake(0, 0, 10, 10));
  parent->addSubview(child);
  // Checks a view's ancestors with two parts: a validator for the masking key and a separate
  // transparency rule.
  const ParentViewScreenshotableRule ancestors(
      std::make_shared<Validator>(Rules{std::make_shared<NotContainsDefaultMaskingKeyRule>()}),
      std::make_shared<NonTransparentValidationRule>());
  // The child itself is opaque; its parent's alpha of 0.5 is what makes the check fail.
  EXPECT_EQ(errorOf(ancestors, child)->code(), VisibleValidationError::isTransparent);
  setProperty("QVXFlavor", platform::Value("react_native"));
  // Under the React Native flavour the same parent no longer counts against the child. The rule
  // object was made before the switch, so it reads the flavour when it validates.
  EXPECT_FALSE(errorOf(ancestors, child));

  const auto rules = [](const std::shared_ptr<ValidationProtocol>& v) {
    return std::dynamic_pointer_cast<Validator>(v)->validations();
  };
  const auto rn = rules(Assembly::shared().makeNotMaskedValidator());
  // React Native adds one rule at index 2, which makes six. The position matters to this test, so
  // a new rule placed before it would need the index changed. Flutter and an unknown flavour both
  // get the common five.
  ASSERT_EQ(rn.size(), 6u);
  EXPECT_TRUE(std::dynamic_pointer_cast<NotContainsReactNativeNativeIDRule>(rn[2]));
  for (const char* flavor : {"flutter", "plain"}) {
    setProperty("QVXFlavor", platform::Value(flavor));
    EXPECT_EQ(rules(Assembly::shared().makeNotMaskedValidator()).size(), 5u) << flavor;
  }
}

}  // namespace
}  // namespace qvx::replay

// Typed text as the replay records it: the masked form of a text, and the events of one editing
// driven through the platform's editing notifications (input observer, logic factory, input
// logic), against a recording engine and store.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/system/notification_center.h"
#include "platform/uikit/ui_typing.h"
#include "replay/QuorvaneSessionReplay/capture/current_trackable_input_data_source.h"
#include "replay/QuorvaneSessionReplay/capture/input_logic.h"
#include "replay/QuorvaneSessionReplay/capture/observers.h"
#include "replay/QuorvaneSessionReplay/capture/trackers_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/mask_input_value.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/trackable_input_view.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_events.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/event_kinds.h"
#include "tests/replay/capture/typing_logic_fixture.h"

namespace qvx::replay {
namespace {

using namespace typing_logic_fixture;

// The 37 kept characters in the order of the table they come from.
const char* const kKeptText =
    "^- :\u2013/\u2014._;,()=!?|<>+%\u20AC$\u00A2\u00A5\u00A3\u20BD\u5143\u20A8\u20BF'\"@&"
    "\u3002\u3001\\";

// Each case pins one part of the rule. The text is cut into user-perceived characters, and one
// that is not kept becomes a single star however many code points it has: the family emoji, five
// code points, gives "*". Ill-formed bytes count one by one, so E2 82 followed by x gives three
// stars.
TEST(MaskInputValue, KeepsSeparatorsAndSignsAndStarsEveryOtherCharacter) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // The Greek question mark, U+037E, is canonically equivalent to the semicolon and comes out as
  // the ASCII one, so a kept character can change its bytes. The literal "a\xFF" "b" is split
  // because the compiler would read \xFFb as one hex escape.
  const Case cases[] = {
      {"empty", "", ""},
      {"date", "12.03.2024", "**.**.****"},
      {"amount in euros", "\u20AC12,50", "\u20AC**,**"},
      {"letter with a combining accent", "e\u0301", "*"},
      {"precomposed letter", "\u00E9", "*"},
      {"family emoji joined by ZWJ", "\U0001F468\u200D\U0001F469\u200D\U0001F467", "*"},
      {"flag", "\U0001F1E6\U0001F1F9", "*"},
      {"CR LF is one character", "\r\n", "*"},
      {"tab and line feed", "a\tb\n", "****"},
      {"hyphen carrying an accent", "-\u0301", "*"},
      {"ill-formed byte", "a\xFF" "b", "***"},
      {"truncated sequence, one star per byte", "\xE2\x82" "x", "***"},
      {"yuan kept", "\u5143", "\u5143"},
      {"yen ideograph masked", "\u5186", "*"},
      {"Greek question mark is a semicolon", "a\u037E", "*;"},
      {"letters of other scripts", "\u0416\u05D0\u4E2D", "***"},
      {"spaces only", "   ", "   "},
      {"all kept characters", kKeptText, kKeptText},
      {"mail address", "jane.doe@example.com", "****.***@*******.***"},
  };
  for (const Case& c : cases) EXPECT_EQ(maskInputValue(c.text), c.want) << c.name;
}

TEST(MaskInputValue, NoTypedByteComesThroughUnlessKept) {
  // Whatever the input, the output holds only stars and kept characters, so no secret byte
  // (valid or not) can pass through.
  const std::string kept = kKeptText;
  std::string everyByte;
  // The loop starts at 1, so NUL is not covered. In ascending order no lead byte is followed by a
  // continuation byte (C2 is followed by C3), so the bytes from 80 up are all ill-formed and must
  // come out as stars.
  for (int b = 1; b < 256; ++b) everyByte.push_back(static_cast<char>(b));
  const std::string masked = maskInputValue(everyByte);
  // The unsigned type matters: with a signed char the bytes from 80 up would be negative and would
  // pass the ASCII check below.
  for (unsigned char c : masked) {
    if (c == '*') continue;
    // This check has to come before the search. kKeptText holds multi-byte characters, so find
    // would also accept a lone byte from inside one, such as the E2 that begins the dash U+2013.
    ASSERT_LT(c, 0x80) << "only ASCII kept characters can come out of single bytes";
    EXPECT_NE(kept.find(static_cast<char>(c)), std::string::npos) << int(c);
  }
  EXPECT_EQ(masked.find('a'), std::string::npos);
}

// ---- one editing, end to end ----

class TypingTest : public TypingLogicTest {
 public:
  // The base set-up leaves no masking rule in force, so a test that wants one switches it on
  // itself. The factory and the observer are given the same inputs_, and the observer must be
  // listening before a typing driver begins an editing.
  void SetUp() override {
    TypingLogicTest::SetUp();
    container_ = UIView::make(CGRectMake(0, 100, 390, 200));
    root_->view()->addSubview(container_);
    factory_ = std::make_shared<TrackersFactoryImp>(sessions_, inputs_, nullptr,
                                                    notMaskedValidator(), tracker_, gate_, nullptr);
    observer_ = std::make_shared<InputObserver>(factory_, inputs_);
    observer_->startObserving();
  }
  void TearDown() override {
    // The default centre is shared by the whole process. An observer left registered could still
    // be reached by the notifications of a later test, so it goes before the base tear-down.
    platform::NotificationCenter::defaultCenter().removeObserver(observer_.get());
    TypingLogicTest::TearDown();
  }

  template <class Input>
  std::shared_ptr<Input> addInput(std::shared_ptr<Input> input) {
    // The frame is in the coordinates of container_, which SetUp has already put under the root
    // view, so the input is part of the screen before its editing begins.
    input->setFrame(CGRectMake(10, 20, 200, 40));
    container_->addSubview(input);
    return input;
  }
  std::shared_ptr<UITextField> addField() { return addInput(UITextField::make()); }

  // The keystroke values recorded, stored or photographed (one field's keys all go one way, so
  // their order holds).
  std::vector<std::string> keystrokes() const {
    // Masked keystrokes land in the store and unmasked ones in the engine's captures, so both
    // places are read. The cast below drops the start and end events found there.
    std::vector<std::shared_ptr<Event>> all = storedEvents();
    for (const auto& capture : tracker_->captures) all.push_back(capture.event);
    std::vector<std::string> out;
    for (const auto& event : all) {
      if (const auto k = std::dynamic_pointer_cast<InputKeystroke>(event)) out.push_back(k->value());
    }
    return out;
  }
  // The start and end events stored without screenshot.
  std::vector<std::shared_ptr<InputEvent>> inputEvents() const {
    // Keystrokes do not pass the cast to InputEvent. An unmasked end goes to the engine, so an
    // ordinary editing leaves one event here, while a masked or secure one leaves two.
    std::vector<std::shared_ptr<InputEvent>> out;
    for (const auto& event : storedEvents()) {
      if (const auto e = std::dynamic_pointer_cast<InputEvent>(event)) out.push_back(e);
    }
    return out;
  }
  static std::shared_ptr<InputLogic> attachedLogic(const std::shared_ptr<UIView>& input) {
    // The logic stays with the view and not with the wrapper: a wrapper made afresh here finds the
    // one attached during the editing. Null means either that the object is no trackable input or
    // that no logic is attached to it.
    const auto trackable = TrackableInputView::fromObject(input);
    return trackable ? trackable->inputLogic<InputLogic>() : nullptr;
  }

  std::shared_ptr<UIView> container_;
  std::shared_ptr<CurrentTrackableInputDataSourceImpl> inputs_ =
      std::make_shared<CurrentTrackableInputDataSourceImpl>();
  std::shared_ptr<TrackersFactoryImp> factory_;
  std::shared_ptr<InputObserver> observer_;
};

// A secure field yields its start and end with the fixed value "***". "hunter2" has seven
// characters, and one star for each would give the length away. The masked flag stays false
// because this placeholder is separate from masking by rule, and the keys leave no event at all.
TEST_F(TypingTest, APasswordIsNeverRecordedOrPhotographed) {
  auto field = addField();
  field->setSecureTextEntry(true);
  const platform::TypingDriver typing(field);
  typing.beginEditing();
  typing.type("hunter2");
  typing.endEditing();

  EXPECT_TRUE(keystrokes().empty());
  const auto events = inputEvents();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& event : events) {
    EXPECT_EQ(event->value(), "***");
    EXPECT_FALSE(event->masked());
    EXPECT_EQ(event->field(), "UITextField");
  }
  EXPECT_EQ(events[0]->type(), TrackingEventType::inputStart);
  EXPECT_EQ(events[1]->type(), TrackingEventType::inputEnd);
  EXPECT_TRUE(tracker_->captures.empty()) << "no picture of a password field";
  for (const auto& request : store_.factory->requests) EXPECT_FALSE(request.imageData);
}

// Once the field has been secure during an editing, the rest of that editing stays hidden. In the
// second case "s" is typed in clear and recorded, "ecret" is typed while secure, and the "!" typed
// after the flag goes back to false still leaves nothing.
TEST_F(TypingTest, APasswordShownMidEditStaysHidden) {
  // The "show password" toggle: secure at the start, then in clear while typing.
  struct Case {
    const char* name;
    bool secureAtStart;
    bool secureAfterFirstKey;
    std::vector<std::string> wantKeystrokes;
  };
  const Case cases[] = {
      {"secure at the start, shown after", true, false, {}},
      {"hidden after the first key", false, true, {"s"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The store and the tracker live for the whole test, so without clearing them the events of
    // the first case would be counted in the second.
    store_.factory->requests.clear();
    tracker_->captures.clear();
    auto field = addField();
    field->setSecureTextEntry(c.secureAtStart);
    const platform::TypingDriver typing(field);
    typing.beginEditing();
    typing.type("s");
    field->setSecureTextEntry(c.secureAfterFirstKey);
    typing.type("ecret");
    field->setSecureTextEntry(false);
    typing.type("!");
    typing.endEditing();

    EXPECT_EQ(keystrokes(), c.wantKeystrokes);
    const auto events = inputEvents();
    // Two events mean that the end was stored without a picture, although the field is no longer
    // secure when the editing ends.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]->value(), "***");
    EXPECT_FALSE(events[1]->masked());
    // The only picture may be of the one keystroke typed before the field was secure.
    EXPECT_EQ(tracker_->captures.size(), c.wantKeystrokes.size());
  }
}

TEST_F(TypingTest, AMaskedFieldRecordsTheShapeOfTheTextInItsColour) {
  // The validator was built in SetUp, under the configuration without rules. That it masks here
  // shows that the current configuration is looked up when an input is judged, so the switch may
  // come this late.
  maskInputFields();
  struct Case {
    const char* name;
    std::shared_ptr<UIView> input;
    std::string colour;
  };
  auto red = UITextField::make();
  red->setTextColor(UIColor::redColor());
  auto textView = UITextView::make();
  textView->setTextColor(UIColor::colorWithRed(0, 0, 1, 1));
  auto search = UISearchBar::make();
  // The colour set on the bar is not the one recorded: the last case expects black in spite of
  // this red.
  search->setTextColor(UIColor::redColor());
  search->setAccessibilityIdentifier("data-qvrum-mask");  // no class rule covers search bars
  const Case cases[] = {
      {"red field", addInput(red), "FF0000"},
      {"field without colour", addInput(UITextField::make()), "000000"},
      {"blue text view", addInput(textView), "0000FF"},
      {"search bar", addInput(search), "000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_.factory->requests.clear();
    const platform::TypingDriver typing(c.input);
    typing.beginEditing();
    typing.type("ab-12");
    typing.endEditing();

    // A keystroke event carries the masked form of the whole text so far, not just of the last
    // key: after "ab-1" the value is "**-*".
    EXPECT_EQ(keystrokes(), (std::vector<std::string>{"*", "**", "**-", "**-*", "**-**"}));
    const auto all = storedEvents();
    // One start, five keys and one end, all in the store, since masked events are recorded without
    // the engine.
    ASSERT_EQ(all.size(), 7u);
    for (const auto& event : all) {
      EXPECT_TRUE(event->masked());
      EXPECT_EQ(event->maskColor(), c.colour);
    }
    EXPECT_EQ(inputEvents().back()->value(), "**-**");
    EXPECT_TRUE(tracker_->captures.empty());
    for (const auto& request : store_.factory->requests) EXPECT_FALSE(request.imageData);
  }
}

// Without a masking rule the start is stored alone, while the keys and the end go to the engine
// with a picture of the field. "Jo" thus makes three captures: "J", "Jo" and the end.
TEST_F(TypingTest, AnUnmaskedFieldIsPhotographedAtEachKeyAndAtTheEnd) {
  auto field = addField();
  field->setAccessibilityIdentifier("name-field");
  const platform::TypingDriver typing(field);
  typing.beginEditing();
  typing.type("Jo");
  typing.endEditing();

  EXPECT_EQ(keystrokes(), (std::vector<std::string>{"J", "Jo"}));
  ASSERT_EQ(inputEvents().size(), 1u) << "the start only; the end goes to the engine";
  EXPECT_EQ(inputEvents()[0]->name(), "name-field");
  ASSERT_EQ(tracker_->captures.size(), 3u);
  for (const auto& capture : tracker_->captures) {
    EXPECT_FALSE(capture.fullscreen);
    EXPECT_EQ(capture.view, field);
    EXPECT_FALSE(capture.region);
    EXPECT_FALSE(capture.drawsViewHierarchy);
    EXPECT_FALSE(capture.event->masked());
  }
  // Captures are kept in the order they were asked for, so after two keys index 2 is the end
  // event.
  const auto end = std::dynamic_pointer_cast<InputEvent>(tracker_->captures[2].event);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->value(), "Jo");
  EXPECT_EQ(logger_->count("Tracking inputChange event"), 2u);
  EXPECT_EQ(logger_->count("Tracking inputEnd event"), 1u);
}

TEST_F(TypingTest, ASearchBarsTypedTextIsMaskedByTheRuleForInputFields) {
  // No rule names the bar itself; its text lies in its search field, which the rule masks.
  maskInputFields();
  auto search = UISearchBar::make();
  addInput(search);
  const platform::TypingDriver typing(search);
  typing.beginEditing();
  typing.type("parcel");
  typing.endEditing();

  // The last keystroke holds the whole of "parcel", so six letters give six stars.
  EXPECT_EQ(keystrokes().back(), "******");
  for (const auto& event : storedEvents()) EXPECT_TRUE(event->masked());
  EXPECT_EQ(inputEvents().back()->value(), "******");
  EXPECT_TRUE(tracker_->captures.empty());
}

TEST_F(TypingTest, ALogicWithoutValidatorMasksTheText) {
  // Nothing masks the field by rule; without a validator to ask, the text is masked all the same.
  auto field = addField();
  const auto view = TrackableInputView::fromObject(field);
  // This logic replaces the one the factory would make and is driven by direct calls, in the order
  // of an editing: start, change, end.
  const auto logic = InputLogic::make(tracker_, sessions_, nullptr, gate_);
  view->setInputLogic(logic);
  logic->startTracking(*view);
  // Setting the text by code records nothing by itself. The single keystroke expected below comes
  // from textDidChange, which takes the text present at that moment.
  field->setText("ab-12");
  logic->textDidChange(*view);
  logic->endTracking(*view);

  EXPECT_TRUE(logic->currentInputEventMasked());
  EXPECT_EQ(keystrokes(), std::vector<std::string>{"**-**"});
  const auto events = inputEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]->value(), "**-**");
  for (const auto& event : storedEvents()) EXPECT_TRUE(event->masked());
  EXPECT_TRUE(tracker_->captures.empty()) << "a masked input is never photographed";
}

// The marker is a sibling of the field, and their frames must be equal: a width of 201 against 200
// is enough to leave the text in clear.
TEST_F(TypingTest, ASwiftUIMarkerMasksOnlyAnInputOfExactlyItsFrame) {
  struct Case {
    const char* name;
    CGRect markerFrame;
    bool masked;
  };
  const Case cases[] = {
      {"exact frame", CGRectMake(10, 20, 200, 40), true},
      {"one point larger", CGRectMake(10, 20, 201, 40), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_.factory->requests.clear();
    // A new row for each case keeps the first case's marker, which stays in container_, from being
    // a sibling of the second case's field.
    auto row = UIView::make(CGRectMake(0, 0, 390, 100));
    container_->addSubview(row);
    auto field = UITextField::make(std::nullopt, CGRectMake(10, 20, 200, 40));
    row->addSubview(field);
    row->addSubview(viewOfClass("RepresentableHost<QVIdentifierView>", c.markerFrame));
    const platform::TypingDriver typing(field);
    typing.beginEditing();
    typing.type("x");
    typing.endEditing();
    // This guards the call to front below, which is undefined on an empty vector.
    ASSERT_FALSE(storedEvents().empty());
    EXPECT_EQ(storedEvents().front()->masked(), c.masked);
    EXPECT_EQ(keystrokes(), std::vector<std::string>{c.masked ? "*" : "x"});
  }
}

// The duration counts from startTracking, not from the making of the logic: made at 0, started at
// 2 and ended at 5, it gives 3 and not 5.
TEST_F(TypingTest, TheDurationRunsFromTheStartEventAndNeverBelowZero) {
  auto field = addField();
  field->setSecureTextEntry(true);  // stored without engine: every event reaches the store
  const auto view = TrackableInputView::fromObject(field);
  clock_->setWallTime(1'700'000'000);

  auto logic = factory_->makeInputLogic();  // t = 0
  clock_->advance(2);
  view->setInputLogic(logic);
  logic->startTracking(*view);  // t = 2
  clock_->advance(3);
  logic->endTracking(*view);  // t = 5
  ASSERT_EQ(inputEvents().size(), 2u);
  EXPECT_DOUBLE_EQ(inputEvents()[1]->duration(), 3.0);

  // The wall clock stepped back during the editing.
  store_.factory->requests.clear();
  logic = factory_->makeInputLogic();
  view->setInputLogic(logic);
  logic->startTracking(*view);
  // The end now lies 60 seconds before the start. The plain difference would be -60, and the event
  // must carry 0 instead.
  clock_->setWallTime(clock_->wallTime() - 60);
  logic->endTracking(*view);
  ASSERT_EQ(inputEvents().size(), 2u);
  EXPECT_EQ(inputEvents()[1]->duration(), 0.0);
}

// The gate is asked once in the whole editing, for the start. A refusal drops that event alone, so
// "o", "ok" and the end still reach the engine.
TEST_F(TypingTest, AGateThatRefusesTheStartStillLetsTheKeysThrough) {
  gate_->allows = false;
  auto field = addField();
  const platform::TypingDriver typing(field);
  typing.beginEditing();
  typing.type("ok");
  typing.endEditing();
  EXPECT_EQ(gate_->evaluated,
            std::vector<ReplayEventTrigger>{ReplayEventTrigger::inputFieldEditing});
  EXPECT_TRUE(inputEvents().empty()) << "no start event";
  EXPECT_EQ(keystrokes(), (std::vector<std::string>{"o", "ok"}));
  EXPECT_EQ(tracker_->captures.size(), 3u) << "both keys and the end";
  EXPECT_FALSE(attachedLogic(field));
}

// The end has to detach the logic even when its event cannot be recorded. Otherwise the next
// editing of the same field would find a stale logic.
TEST_F(TypingTest, TheEndDetachesTheLogicWhateverBecomesOfItsEvent) {
  struct Case {
    const char* name;
    bool session;
    bool window;
  };
  const Case cases[] = {
      {"no session", false, true},
      {"no window at the end", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_.factory->requests.clear();
    tracker_->captures.clear();
    logger_->clear();
    auto field = addField();
    const platform::TypingDriver typing(field);
    typing.beginEditing();
    const auto first = attachedLogic(field);
    ASSERT_TRUE(first);
    if (!c.session) sessions_->clearCurrentSession();
    // The empty window is scripted after the editing has begun, so that the lookup for the end
    // meets it and not the one for the start.
    if (!c.window) windows_->script.push_back(nullptr);
    typing.endEditing();
    EXPECT_FALSE(attachedLogic(field));
    EXPECT_TRUE(tracker_->captures.empty()) << "the end event is lost";
    if (!c.window) {
      EXPECT_EQ(logger_->count("Cannot get UIWindow"), 1u);
    }

    // The next editing starts afresh with its own start event.
    sessions_->setCurrentSession(session_);
    store_.factory->requests.clear();
    typing.beginEditing();
    const auto second = attachedLogic(field);
    ASSERT_TRUE(second);
    // The variable first still owns the old logic, so its address cannot be reused and unequal
    // pointers do prove a new object.
    EXPECT_NE(second, first);
    ASSERT_EQ(inputEvents().size(), 1u);
    EXPECT_EQ(inputEvents()[0]->type(), TrackingEventType::inputStart);
    typing.endEditing();
  }
}

// With no session from the outset, nothing is stored or photographed, and after the end neither a
// logic on the field nor a current input is left behind.
TEST_F(TypingTest, NoSessionRecordsNothing) {
  sessions_->clearCurrentSession();
  auto field = addField();
  const platform::TypingDriver typing(field);
  typing.beginEditing();
  typing.type("abc");
  typing.endEditing();
  EXPECT_TRUE(storedEvents().empty());
  EXPECT_TRUE(tracker_->captures.empty());
  EXPECT_FALSE(attachedLogic(field));
  EXPECT_FALSE(inputs_->currentInput());
}

}  // namespace
}  // namespace qvx::replay

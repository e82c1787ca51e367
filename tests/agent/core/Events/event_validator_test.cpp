/*
 * Checks what may pass from the app into an event, first when the event is validated and then when
 * a changed copy of it is merged back. Validation filters the app's keys and values, cuts and
 * repairs strings, and combines the result with the agent's own attributes; what was refused is
 * reported in two sets, internal and custom. The merge compares an original with a modified
 * dictionary, takes over permitted edits and keeps the original entry where an edit is refused.
 * Both work with a limit of 50 properties, and key order decides which ones go when there are too
 * many.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "agent/ios-core/Events/event_merger.h"
#include "agent/ios-core/Events/event_validator.h"
#include "platform/text/characters.h"
#include "tests/agent/core/Events/event_fixtures.h"

namespace qvx {
namespace {

using platform::Value;
using platform::ValueDict;

ValidatedEvent validate(ValueDict attributes, ValueDict custom, RecordingLogger* logger = nullptr) {
  // The caller keeps ownership of the logger, usually a local variable, so the shared pointer gets
  // a deleter that does nothing. A normal one would delete an object on the stack.
  std::shared_ptr<LoggerProtocol> shared(logger, [](LoggerProtocol*) {});
  return EventValidator(50, logger ? shared : nullptr)
      .validate(TestEvent(std::move(attributes), std::move(custom)));
}

// The leading zero makes string order follow number order for values below 100: k09 sorts before
// k10, where k9 would sort after it. The limit tests rely on this.
std::string key(int i) { return "event_properties.k" + std::string(i < 10 ? "0" : "") + std::to_string(i); }

TEST(EventValidatorTest, FieldLimitDropsTheLastPropertiesInKeyOrder) {
  // 50 is exactly at the limit and 51 is one over it. The loop stops before count, so key(50) is
  // present only in the second round, where it sorts last and is dropped.
  for (const int count : {50, 51}) {
    ValueDict custom{{"duration", 5}};
    for (int i = 0; i < count; ++i) custom[key(i)] = i;
    const ValidatedEvent v = validate({}, custom);
    // The duration does not use up a place: 50 properties and the duration make 51 entries in both
    // rounds.
    EXPECT_EQ(v.customAttributes.size(), 51u) << count;  // 50 properties and "duration"
    EXPECT_EQ(v.customAttributes.contains(key(50)), false);
    EXPECT_EQ(v.droppedKeys.droppedCustomKeys,
              count == 51 ? std::set<std::string>{key(50)} : std::set<std::string>{});
  }
}

TEST(EventValidatorTest, KeysMustMatchThePatternWholeAndFitTheLimit) {
  const std::string prefix = "event_properties.";
  // The prefix takes 17 characters, so 83 letters follow and the key is exactly 100 long. One more
  // letter makes 101, which is refused.
  const std::string fits = prefix + std::string(100 - prefix.size(), 'a');
  struct Case {
    std::string key;
    bool kept;
  };
  // Each refused key breaks one rule: length, a hyphen, a digit at the start of a name, a newline
  // at the end, an empty part, an underscore at the end. The newline case matters because a
  // pattern ending in "$" can match just before a final newline.
  const Case cases[] = {
      {"event_properties.my_key2", true}, {fits, true},
      {fits + "a", false},                {"event_properties.my-key", false},
      {"event_properties.1a", false},     {"event_properties.a\n", false},
      {"event_properties..a", false},     {"event_properties.a_", false},
  };
  for (const Case& c : cases) {
    const ValidatedEvent v = validate({}, {{c.key, 1}});
    EXPECT_EQ(v.customAttributes.contains(c.key), c.kept) << c.key;
    EXPECT_EQ(v.droppedKeys.droppedCustomKeys.contains(c.key), !c.kept) << c.key;
  }
}

TEST(EventValidatorTest, NamespacesFollowTheSessionPropertyCharacteristic) {
  RecordingLogger logger;
  // The three keys have three outcomes on an ordinary event: "foo" is in no property namespace and
  // is reported as internal, the event property stays, and the session property is reported as
  // custom.
  const ValueDict custom{{"foo", 1}, {"event_properties.a", 1}, {"session_properties.a", 1}};
  const ValidatedEvent ordinary = validate({}, custom, &logger);
  EXPECT_EQ(ordinary.customAttributes, (ValueDict{{"event_properties.a", 1}}));
  EXPECT_EQ(ordinary.droppedKeys.droppedInternalKeys, std::set<std::string>{"foo"});
  EXPECT_EQ(ordinary.droppedKeys.droppedCustomKeys, std::set<std::string>{"session_properties.a"});
  EXPECT_TRUE(logger.contains("info: can't apply attribute to reserved namespace -> removing key: foo"));

  // Only the boolean true opens the session namespace; the number 1 and the string "true" leave it
  // closed.
  for (const Value& flag : {Value(true), Value(1), Value("true")}) {
    const ValidatedEvent v =
        validate({{"characteristics.has_session_properties", flag}}, custom);
    EXPECT_EQ(v.customAttributes.contains("session_properties.a"), flag == Value(true))
        << flag.description();
  }
}

TEST(EventValidatorTest, ValuesAndTimestamps) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Lists, dictionaries and dates are dropped even when empty or otherwise harmless. NaN is
  // handled differently: its key stays with a null value and hadNfnValues is set, so it does not
  // appear among the dropped keys.
  const ValidatedEvent v = validate(
      {{"duration", 7}, {"characteristics.has_error", true}},
      {{"event_properties.list", Value::array({1})},
       {"event_properties.dict", Value::dict({})},
       {"event_properties.date", platform::Date(0)},
       {"event_properties.nan", nan},
       {"event_properties.text", "x"}});
  EXPECT_TRUE(v.hadNfnValues);
  EXPECT_TRUE(v.customAttributes.at("event_properties.nan").isNull());
  EXPECT_EQ(v.droppedKeys.droppedCustomKeys,
            (std::set<std::string>{"event_properties.date", "event_properties.dict",
                                   "event_properties.list"}));
  // The app gave no duration here, so the agent's 7 stays in the combination.
  EXPECT_EQ(v.combinedAttributes.at("duration"), Value(7));

  struct Case {
    Value duration;
    bool kept;
  };
  // A duration has to be a number of at least 0. The boolean true is not read as 1 and the string
  // "5" is not parsed; in these cases the agent's 99 remains.
  const Case cases[] = {{-1, false}, {true, false}, {"5", false}, {0, true}, {12.5, true}};
  for (const Case& c : cases) {
    const ValidatedEvent d = validate({{"duration", 99}}, {{"duration", c.duration}});
    EXPECT_EQ(d.customAttributes.contains("duration"), c.kept) << c.duration.description();
    // A custom duration wins over the agent's, kept as it was given (12.5 stays real).
    EXPECT_EQ(d.combinedAttributes.at("duration"), c.kept ? c.duration : Value(99));
  }
}

TEST(EventValidatorTest, StringsAreCutToWholeCharacters) {
  // The letter and its combining accent are two code points but one visible character, so a cut by
  // bytes or by code points would give a different length from the one expected.
  const std::string cluster = "e\xcc\x81";  // one character, three bytes
  std::string long5001;
  for (int i = 0; i < 5001; ++i) long5001 += cluster;
  const std::string long10000(10000, 'x');
  const ValidatedEvent v =
      validate({{"exception.stack_trace", long10000}, {"other", long10000}, {"fits", cluster}},
               {{"event_properties.s", long5001}});
  const std::string cut = *v.customAttributes.at("event_properties.s").asString();
  // 5001 characters are cut to 5000, which is 5000 * 3 = 15000 bytes, so the last accent is not
  // separated from its letter.
  EXPECT_EQ(platform::characterCount(cut), 5000u);
  EXPECT_EQ(cut.size(), 15000u);
  // A shortened string is still a kept attribute, so its key is not reported as dropped.
  EXPECT_TRUE(v.droppedKeys.droppedCustomKeys.empty());
  // The stack trace keeps its 10000 characters, while another agent attribute of the same length
  // is cut to 5000. The limit depends on the key.
  EXPECT_EQ(v.combinedAttributes.at("exception.stack_trace").asString()->size(), 10000u);
  EXPECT_EQ(v.combinedAttributes.at("other").asString()->size(), 5000u);
}

TEST(EventValidatorTest, IllFormedTextIsRepaired) {
  // 0xff can never occur in UTF-8, and 0xc3 opens a two-byte sequence that is missing its second
  // byte. Each becomes one U+FFFD, on the agent's side as well as the app's, and the text before
  // it stays.
  const ValidatedEvent v = validate({{"name", "a\xff"}}, {{"event_properties.t", "b\xc3"}});
  EXPECT_EQ(v.combinedAttributes.at("name"), Value("a\xef\xbf\xbd"));
  EXPECT_EQ(v.customAttributes.at("event_properties.t"), Value("b\xef\xbf\xbd"));
}

TEST(EventValidatorTest, ModificationRulesAndTheEventPropertiesFlag) {
  ValueDict modified{{"characteristics.has_error", true},
                     {"characteristics.has_crash", "yes"},
                     {"url.full", std::string(6000, 'u')}};
  // The dictionary is changed in place and the dropped keys are returned. A characteristic must be
  // boolean, so "yes" is dropped while the true one is not, and url.full passes at 6000
  // characters, above the 5000 of ordinary strings.
  const DroppedKeysInfo dropped = EventFieldValidator::validate(modified, true, {}, nullptr);
  EXPECT_EQ(dropped.droppedInternalKeys, std::set<std::string>{"characteristics.has_crash"});
  EXPECT_EQ(modified.at("url.full").asString()->size(), 6000u);

  // The flag follows the properties in both directions: one property is enough to add it, and a
  // flag without any property is removed, which leaves this dictionary empty.
  ValueDict withProperty{{"event_properties.a", 1}};
  EventPropertiesCharacteristicsSanitizer::addOrRemoveCharacteristic(withProperty);
  EXPECT_EQ(withProperty.at("characteristics.has_event_properties"), Value(true));
  ValueDict flagOnly{{"characteristics.has_event_properties", true}};
  EventPropertiesCharacteristicsSanitizer::addOrRemoveCharacteristic(flagOnly);
  EXPECT_TRUE(flagOnly.empty());
}

// The merge, with its log lines.
// The form that moves the app's attributes into the combination combines, cleans and drops as
// the copying form does and keeps of the app's attributes only those under the keys read.
TEST(EventValidatorTest, MovingTheAppsAttributesCombinesAsCopyingDoes) {
  // url.full is in neither dictionary, so a key that is asked for but absent must do no harm.
  const std::string_view keysRead[] = {"duration", "url.full"};
  const ValueDict internal{{"characteristics.has_request", true},
                           {"duration", 10},
                           {"event.name", "checkout"},
                           {"view.instance_id", "0f1e2d3c4b5a6978"}};
  // The entries mix the outcomes: a duration that competes with the agent's 10, ordinary
  // properties, a NaN that is to become null, and a key outside the namespaces that clashes with
  // the agent's event.name.
  const ValueDict custom{{"duration", 20},
                         {"event_properties.a", "x"},
                         {"event_properties.nan", std::nan("")},
                         {"event.name", "not in the namespace"},
                         {"event_properties.z", 3}};
  const EventValidator validator(50);
  // The empty dictionary and the one with only a duration cover the cases where there is nothing
  // to filter out.
  for (const ValueDict& appAttributes : {custom, ValueDict{}, ValueDict{{"duration", 7}}}) {
    SCOPED_TRACE(appAttributes.size());
    const TestEvent event(internal, appAttributes);
    const ValidatedEvent copied = validator.validate(event);
    const ValidatedEvent moved = validator.validate(event, keysRead);
    EXPECT_EQ(moved.combinedAttributes, copied.combinedAttributes);
    EXPECT_EQ(moved.droppedKeys, copied.droppedKeys);
    EXPECT_EQ(moved.hadNfnValues, copied.hadNfnValues);
    // The expectation is derived from the copying form, so it follows that form's cleaning. Of the
    // keys read, only the duration occurs in the app's attributes, so no other entry has to be
    // copied.
    ValueDict expectedCustom;
    if (const auto found = copied.customAttributes.find("duration");
        found != copied.customAttributes.end()) {
      expectedCustom.insert(*found);
    }
    EXPECT_EQ(moved.customAttributes, expectedCustom);
    // The owner's form takes the event's dictionaries and gives the same.
    TestEvent owned(internal, appAttributes);
    // The event is passed as a non-const object and gives up its attributes, so it needs its own
    // instance and cannot be validated again. The empty takeAttributes() below shows that they
    // were moved and not copied.
    const ValidatedEvent taken = validator.validateTaking(owned, keysRead);
    EXPECT_EQ(taken.combinedAttributes, copied.combinedAttributes);
    EXPECT_EQ(taken.droppedKeys, copied.droppedKeys);
    EXPECT_EQ(taken.customAttributes, expectedCustom);
    EXPECT_TRUE(owned.takeAttributes().empty());
  }
  // The protocol's own form, for other validators, keeps the same entries.
  const TestEvent event(internal, custom);
  // Naming the base class in the call bypasses the virtual dispatch and runs the inherited form,
  // even if EventValidator overrides it.
  const ValidatedEvent viaProtocol = validator.EventValidatorProtocol::validate(event, keysRead);
  EXPECT_EQ(viaProtocol.customAttributes, (ValueDict{{"duration", 20}}));
  EXPECT_EQ(viaProtocol.combinedAttributes, validator.validate(event).combinedAttributes);
}

// An event that makes its attributes on each call.
class MadeEvent final : public BeaconEventBuildable {
 public:
  explicit MadeEvent(ValueDict attributes) : attributes_(std::move(attributes)) {}
  // Each call returns a new copy, so a reference into one result says nothing about the next and
  // must not outlive it.
  ValueDict attributes() const override { return attributes_; }
  ValueDict customAttributes() const override { return {}; }
  DispatchType dispatchType() const override { return DispatchType::normal; }

 private:
  ValueDict attributes_;
};

TEST(EventValidatorTest, OnlyTheBooleanTrueIsATrueAttribute) {
  const ValueDict attributes{{"a", true}, {"b", false}, {"c", 1}, {"d", "true"}};
  const TestEvent stored(attributes);
  const MadeEvent made(attributes);
  // The casts give both pointers one type, which the braced list needs. MadeEvent does not define
  // attributeIsTrue and therefore runs the interface's own form, which has to agree with
  // TestEvent.
  for (const BeaconEventBuildable* event : {static_cast<const BeaconEventBuildable*>(&stored),
                                            static_cast<const BeaconEventBuildable*>(&made)}) {
    EXPECT_TRUE(event->attributeIsTrue("a"));
    for (const char* key : {"b", "c", "d", "missing"}) {
      EXPECT_FALSE(event->attributeIsTrue(key)) << key;
    }
  }
}

// One merge with all its results. The overridden keys and the log lines are vectors, so their
// order is checked as well; the dropped keys are sets, where only membership counts.
struct MergeCase {
  const char* name;
  ValueDict original;
  ValueDict modified;
  ValueDict want;
  std::vector<std::string> overridden;
  std::set<std::string> droppedInternal;
  std::set<std::string> droppedCustom;
  std::vector<std::string> log;
};

void expectMerges(const std::vector<MergeCase>& cases) {
  // One logger serves all cases. take() runs once a case, even where no line is expected, so a
  // stray line is blamed on the case that wrote it.
  RecordingLogger logger;
  for (const MergeCase& c : cases) {
    const EventInformation info = EventMerger::merge(c.original, c.modified, 50, &logger);
    EXPECT_EQ(info.attributes, c.want) << c.name;
    EXPECT_EQ(info.overriddenKeys, c.overridden) << c.name;
    EXPECT_EQ(info.droppedKeys.droppedInternalKeys, c.droppedInternal) << c.name;
    EXPECT_EQ(info.droppedKeys.droppedCustomKeys, c.droppedCustom) << c.name;
    EXPECT_EQ(logger.take(), c.log) << c.name;
  }
}

TEST(EventMergerTest, TakesOverOnlyAllowedChanges) {
  const ValueDict base{{"app.version", "1"}, {"qv.rum.schema_version", "1.0.0"},
                       {"event_properties.a", "x"}, {"url.full", "https://a/"}};
  // Builds a variant of base by applying the changes first and the removals after them, so a key
  // named in both would be gone. It works on a copy, and base stays the same for each case.
  const auto with = [&](std::initializer_list<std::pair<const std::string, Value>> changes,
                        std::initializer_list<std::string> removals = {}) {
    ValueDict d = base;
    for (const auto& [k, v] : changes) d.insert_or_assign(k, v);
    for (const auto& k : removals) d.erase(k);
    return d;
  };
  // Both long values have 8000 characters, above the 5000 limit for properties: the URL must
  // arrive whole, while the property must arrive as cut5000.
  const std::string longUrl(8000, 'u');
  std::string cut5000(5000, 'p');
  const ValueDict session{{"characteristics.has_session_properties", true}};
  // base has an event property but no flag for it, so even the unchanged merge gains
  // characteristics.has_event_properties. Adding a permitted property is silent: it is not listed
  // as overridden and writes no log line, while changing or removing one does both. A refused edit
  // leaves the original entry in place, so turning "x" into an array still gives "x". A change
  // from 1500 to 1500.0 counts as a change although the numbers are equal, and a list replaced by
  // another list is ignored without a report.
  std::vector<MergeCase> cases = {
      {"nothing changed", base, base, with({{"characteristics.has_event_properties", true}}), {}, {},
       {}, {}},
      {"property added", base, with({{"event_properties.tier", "gold"}}),
       with({{"event_properties.tier", "gold"}, {"characteristics.has_event_properties", true}}),
       {}, {}, {}, {}},
      {"outside key added", base, with({{"foo", 1}}), with({{"characteristics.has_event_properties", true}}),
       {}, {"foo"}, {}, {"info: Key foo is not a valid value and cannot be set"}},
      {"agent key changed", base, with({{"app.version", "2"}}),
       with({{"characteristics.has_event_properties", true}}), {}, {"app.version"}, {},
       {"info: Key app.version is not a valid value and cannot be overriden"}},
      {"url replaced uncut", base, with({{"url.full", longUrl}}),
       with({{"url.full", longUrl}, {"characteristics.has_event_properties", true}}), {"url.full"},
       {}, {}, {"info: Key url.full has been overriden"}},
      {"property cut", base, with({{"event_properties.a", std::string(8000, 'p')}}),
       with({{"event_properties.a", cut5000}, {"characteristics.has_event_properties", true}}),
       {"event_properties.a"}, {}, {}, {"info: Key event_properties.a has been overriden"}},
      {"property removed", base, with({}, {"event_properties.a"}), with({}, {"event_properties.a"}),
       {"event_properties.a"}, {}, {}, {"info: Key event_properties.a has been overriden and removed"}},
      {"agent key removed", base, with({}, {"qv.rum.schema_version"}),
       with({{"characteristics.has_event_properties", true}}), {}, {"qv.rum.schema_version"}, {},
       {"info: Key qv.rum.schema_version is not a valid value and cannot be removed"}},
      {"property to array", base, with({{"event_properties.a", Value::array({1})}}),
       with({{"characteristics.has_event_properties", true}}), {}, {}, {"event_properties.a"},
       {"info: Key event_properties.a is not a valid value and cannot be overriden"}},
      {"integer to real", {{"event_properties.n", 1500}}, {{"event_properties.n", 1500.0}},
       {{"event_properties.n", 1500.0}, {"characteristics.has_event_properties", true}},
       {"event_properties.n"}, {}, {}, {"info: Key event_properties.n has been overriden"}},
      {"array change ignored", {{"list", Value::array({1})}}, {{"list", Value::array({2})}},
       {{"list", Value::array({1})}}, {}, {}, {}, {}},
      {"event property on a session event", session,
       {{"characteristics.has_session_properties", true}, {"event_properties.t", 1}, {"session_properties.t", 1}},
       {{"characteristics.has_session_properties", true}, {"session_properties.t", 1}}, {}, {},
       {"event_properties.t"}, {"info: Key event_properties.t is not a valid value and cannot be set"}},
  };
  expectMerges(cases);
}

// Several edits in one output, spread over the key order: every removal is settled and logged
// before any change or addition, whichever sorts first.
TEST(EventMergerTest, MixedEditsKeepTheirOutcomesAndOrder) {
  // This original already holds an event property although it is a session event. The app may not
  // remove it there, so it stays in the result and also brings in
  // characteristics.has_event_properties.
  const ValueDict session{{"characteristics.has_session_properties", true},
                          {"event_properties.e", 1},
                          {"session_properties.s", "a"},
                          {"url.full", "u"}};
  // In the first case the removals run through event_properties.z and then qv.rum.schema_version,
  // and only then come the change of event_properties.a and the refused zz. The overridden list is
  // therefore z, a, against the key order. event_properties.m is added without a line. An empty
  // output means that each original key was removed: the agent's key is restored and the property
  // goes, so no flag is needed.
  std::vector<MergeCase> cases = {
      {"removals before changes",
       {{"app.version", "1"}, {"event_properties.a", "x"}, {"event_properties.z", "z"},
        {"qv.rum.schema_version", "1"}},
       {{"app.version", "1"}, {"event_properties.a", "y"}, {"event_properties.m", "m"}, {"zz", 1}},
       {{"app.version", "1"}, {"characteristics.has_event_properties", true},
        {"event_properties.a", "y"}, {"event_properties.m", "m"}, {"qv.rum.schema_version", "1"}},
       {"event_properties.z", "event_properties.a"}, {"qv.rum.schema_version", "zz"}, {},
       {"info: Key event_properties.z has been overriden and removed",
        "info: Key qv.rum.schema_version is not a valid value and cannot be removed",
        "info: Key event_properties.a has been overriden",
        "info: Key zz is not a valid value and cannot be set"}},
      {"empty original", {}, {{"event_properties.b", 1}, {"foo", 1}},
       {{"characteristics.has_event_properties", true}, {"event_properties.b", 1}}, {}, {"foo"}, {},
       {"info: Key foo is not a valid value and cannot be set"}},
      {"empty output", {{"app.version", "1"}, {"event_properties.a", 1}}, {},
       {{"app.version", "1"}}, {"event_properties.a"}, {"app.version"}, {},
       {"info: Key app.version is not a valid value and cannot be removed",
        "info: Key event_properties.a has been overriden and removed"}},
      {"characteristics neither removed nor added",
       {{"characteristics.has_event_properties", true}, {"event_properties.a", 1}},
       {{"characteristics.has_session_properties", true}, {"event_properties.a", 1},
        {"event_properties.b", 2}},
       {{"characteristics.has_event_properties", true}, {"event_properties.a", 1},
        {"event_properties.b", 2}},
       {}, {"characteristics.has_event_properties", "characteristics.has_session_properties"}, {},
       {"info: Key characteristics.has_event_properties is not a valid value and cannot be removed",
        "info: Key characteristics.has_session_properties is not a valid value and cannot be set"}},
      {"session event", session,
       {{"characteristics.has_session_properties", true}, {"exception.stack_trace", "t"},
        {"session_properties.s", "b"}, {"url.full", "v"}},
       {{"characteristics.has_event_properties", true},
        {"characteristics.has_session_properties", true}, {"event_properties.e", 1},
        {"session_properties.s", "b"}, {"url.full", "v"}},
       {"session_properties.s", "url.full"}, {"exception.stack_trace"}, {"event_properties.e"},
       {"info: Key event_properties.e is not a valid value and cannot be removed",
        "info: Key exception.stack_trace is not a valid value and cannot be set",
        "info: Key session_properties.s has been overriden", "info: Key url.full has been overriden"}},
  };
  expectMerges(cases);
}

TEST(EventMergerTest, AddedPropertiesBeyondTheLimitAreRemoved) {
  ValueDict original;
  // k00 to k49 fill the limit exactly, so each further property has to push one out.
  for (int i = 0; i < 50; ++i) original[key(i)] = i;
  ValueDict modified = original;
  // With both additions there are 52 properties for 50 places. a0 and k00 to k48 fit; k49 is
  // reported as dropped although it was in the original, so being there first gives no priority.
  modified[key(50)] = 50;
  modified["event_properties.a0"] = 0;  // sorts before the k keys: k49 goes
  const EventInformation info = EventMerger::merge(original, modified, 50, nullptr);
  EXPECT_TRUE(info.attributes.contains("event_properties.a0"));
  EXPECT_EQ(info.droppedKeys.droppedCustomKeys, (std::set<std::string>{key(49), key(50)}));
}

}  // namespace
}  // namespace qvx

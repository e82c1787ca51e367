/*
 * Exercises the trace context code from the header parser up to the builder that makes the
 * outgoing traceparent and tracestate pair. A given traceparent is parsed, its identifiers are
 * kept or new random ones drawn, and the agent's own member is put in front of the tracestate
 * members of the caller. Expected strings are spelled out in full, so a change to the member's
 * layout shows up in several tests at once. The builder also takes configuration and session
 * changes while other threads are tracing, and the last test checks that one trace reads its
 * instance and session from the same update.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/ios-core/Configuration/beacon_response_v4.h"
#include "agent/ios-core/Persistence/ItemStore/SessionConfig/session_config.h"
#include "agent/ios-core/WebRequests/trace_context_builder.h"
#include "agent/ios-core/WebRequests/web_request_trace_context.h"
#include "platform/security/secure_random.h"
#include "tests/agent/core/Events/fake_configuration.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {
namespace {

// 32 hex digits for the trace and, below, 16 for the span. The invalid cases add or remove a
// single digit from these to sit just outside the accepted lengths.
constexpr const char* kTrace = "4bf92f3577b34da6a3ce929d0e0e4736";
constexpr const char* kSpan = "00f067aa0ba902b7";

// Joins the parts without checking them, so the cases can pass wrong lengths, digits and versions.
// An empty rest still leaves the third dash, which is what separates an accepted header from one
// with three fields.
std::string parent(const std::string& version, const std::string& trace, const std::string& span,
                   const std::string& rest) {
  return version + "-" + trace + "-" + span + "-" + rest;
}

// Runs makeFrom and isHeaderValid over the same table, so a rule changed in one and not in the
// other fails here.
TEST(WebRequestTraceContextTest, ParsesAsTheAgentDoesAndIsHeaderValidAgrees) {
  const std::string t = kTrace, s = kSpan;
  struct Case {
    std::string header;
    bool valid;
  };
  // The version decides what may follow the flags: "01-x" passes under version 01 and fails under
  // 00, and version ff fails outright. Empty flags pass as long as their dash is there, but a
  // header that stops after the span fails. Identifiers must have the exact length, hold hex
  // digits and not be all zeros.
  const std::vector<Case> cases = {
      {parent("00", t, s, "01"), true},
      {parent("00", t, s, "00"), true},
      {parent("cc", t, s, "01"), true},
      {parent("01", t, s, "01-x"), true},
      // Looser than the standard: upper case, unchecked flags and version.
      {parent("00", "4BF92F3577B34DA6A3CE929D0E0E4736", "005B1D2FE29DEE5D", "01"), true},
      {parent("00", t, s, "zz"), true},
      {parent("00", t, s, ""), true},
      {parent("zz", t, s, "01"), true},
      {parent("ff", t, s, "01"), false},
      {parent("00", t, s, "01-x"), false},
      {parent("00", t.substr(1), s, "01"), false},
      {parent("00", t + "a", s, "01"), false},
      {parent("00", t, s.substr(1), "01"), false},
      {parent("00", t, s + "a", "01"), false},
      {parent("00", "g" + t.substr(1), s, "01"), false},
      {parent("00", std::string(32, '0'), s, "01"), false},
      {parent("00", t, std::string(16, '0'), "01"), false},
      {"00-" + t + "-" + s, false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto context = WebRequestTraceContext::makeFrom(c.header);
    EXPECT_EQ(context.has_value(), c.valid) << c.header;
    EXPECT_EQ(WebRequestTraceContext::isHeaderValid(c.header), c.valid) << c.header;
  }
  // Parsing keeps the case as given. Lower case appears only in what makeTrace sends, as
  // KeepsAValidTraceparentAndPutsItsMemberFirst shows.
  const auto upper =
      WebRequestTraceContext::makeFrom(parent("00", "4BF92F3577B34DA6A3CE929D0E0E4736", s, "01"));
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->traceId(), "4BF92F3577B34DA6A3CE929D0E0E4736");

  WebRequestTraceContext fresh;
  // 55 is 2 for the version, 32 for the trace, 16 for the span and 2 for the flags, plus three
  // dashes.
  EXPECT_EQ(fresh.makeTraceParentId()->size(), 55u);
  // A context can lose its span, and then there is no header at all rather than one with an empty
  // field.
  fresh.setSpanId(std::nullopt);
  EXPECT_FALSE(fresh.makeTraceParentId());
}

TEST(WebRequestTraceContextTest, AnAllZeroIdentifierIsDrawnAgain) {
  // First draw: three zero words (trace and span all zero); then real words.
  platform::ScopedSecureRandomSource source({0, 0, 0, 0x1111111111111111, 0x2222222222222222,
                                             0x0300000000000000});
  WebRequestTraceContext context;
  // One draw takes three words, two for the trace and one for the span, and a rejected draw is
  // thrown away whole. If the trace alone were drawn again, it would take the third and fourth
  // words and begin with sixteen zeros.
  EXPECT_EQ(context.traceId(), "11111111111111112222222222222222");
  // The word 0x0300000000000000 comes out with its lowest byte first, so the 03 ends up last in
  // the text.
  EXPECT_EQ(context.spanId(), "0000000000000003");
  EXPECT_EQ(source.draws(), 6u);
}

TEST(TracestateHeaderFormatterTest, FormatsTheAppIdAndShortens) {
  // The hyphens go and nine of the twelve letters stay. An id that is already shorter is not
  // padded.
  EXPECT_EQ(TracestateHeaderFormatter::formatAppId("abc-def-ghi-jkl"), "abcdefghi");
  EXPECT_EQ(TracestateHeaderFormatter::formatAppId("abc"), "abc");

  // 520 characters: our member, one member of 200 and short members.
  const std::string own = std::string(60, 'o');
  const std::string big = "big=" + std::string(196, 'b');
  std::string text = own + "," + big;
  std::vector<std::string> shorts;
  // Own and big with their comma take 261 characters, k0 to k9 take 24 each with theirs, which
  // gives 501, and k10 brings the text to 526. The cut to 520 therefore falls inside k10.
  for (int i = 0; text.size() < 520; ++i) {
    shorts.push_back("k" + std::to_string(i) + "=" + std::string(20, 'v'));
    text += "," + shorts.back();
  }
  text = text.substr(0, 520);  // the last member is cut short, it stays a member
  // Dropping big and its comma takes 201 characters away and leaves 319, which fits in 512, so no
  // short member has to go. The expected text starts at offset 261, the comma before k0.
  const std::string shortened = TracestateHeaderFormatter::truncateIfNeeded(text, 512, 128);
  EXPECT_EQ(shortened.find("big="), std::string::npos);
  EXPECT_EQ(shortened, own + text.substr(own.size() + 1 + big.size()));

  // Still too long after the big one goes: members leave from the end.
  std::string many = own;
  // 60 characters, ten members of 24 and twenty of 25, commas included, make 800. No member is
  // large here, so the length can come down only by losing members at the end. The checks that
  // follow ask for a prefix of the input that still begins with the own member and m0.
  for (int i = 0; i < 30; ++i) many += ",m" + std::to_string(i) + "=" + std::string(20, 'x');
  const std::string cut = TracestateHeaderFormatter::truncateIfNeeded(many, 512, 128);
  EXPECT_LE(cut.size(), 512u);
  EXPECT_TRUE(cut.starts_with(own + ",m0="));
  EXPECT_EQ(many.substr(0, cut.size()), cut);
}

class TraceContextBuilderTest : public ::testing::Test {
 protected:
  // The defaults give a builder that is ready to trace, and each test changes only the argument it
  // is about. The instance id is the largest unsigned 64-bit value, so a signed conversion on the
  // way would show in the tracestate.
  std::shared_ptr<TraceContextBuilder> builder(std::optional<std::string> prefix = "pfx",
                                               bool enabled = true,
                                               std::string appId = "abc-def-ghi-jkl",
                                               std::string session = "7") {
    return std::make_shared<TraceContextBuilder>(appId, prefix, enabled, "18446744073709551615",
                                                 session, logger);
  }
  // Shared by the builders a test makes, so the number of lines counts the warnings of all of them
  // together.
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
};

TEST_F(TraceContextBuilderTest, DisabledOrWithoutPrefixGivesTheValuesBack) {
  // "bad" is no valid traceparent. It has to come back untouched, which shows that a builder that
  // does not trace does not replace the caller's headers either.
  const std::optional<std::string> tp = "bad", ts = "x=1";
  const auto disabled = builder("pfx", false)->makeTrace(tp, ts);
  EXPECT_EQ(disabled.traceparent, tp);
  EXPECT_EQ(disabled.tracestate, ts);
  EXPECT_EQ(disabled.traceContextHint(), "disabled");
  // Empty, absent and unusable prefixes end in the same hint. A comma separates tracestate
  // members, so "a,b" could not be part of a single key.
  for (const std::optional<std::string>& prefix : {std::optional<std::string>(""),
                                                   std::optional<std::string>(),
                                                   std::optional<std::string>("a,b")}) {
    const auto none = builder(prefix)->makeTrace(tp, ts);
    EXPECT_EQ(none.traceparent, tp);
    EXPECT_EQ(none.tracestate, ts);
    EXPECT_EQ(none.traceContextHint(), "not_initialized");
  }
  // Only the unusable prefix warns.
  EXPECT_EQ(logger->lines().size(), 1u);
}

TEST_F(TraceContextBuilderTest, KeepsAValidTraceparentAndPutsItsMemberFirst) {
  // The upper case identifiers are sent in lower case, and the span inside the tracestate member
  // is the same lower case one.
  const auto trace = builder()->makeTrace(
      parent("00", "4BF92F3577B34DA6A3CE929D0E0E4736", "005B1D2FE29DEE5D", "01"), "x=1");
  EXPECT_EQ(trace.traceparent, parent("00", kTrace, kSpan, "01"));
  EXPECT_EQ(trace.traceContextHint(), "external");
  // After the span come a 0, the shortened app id, the instance id, the session and a last digit.
  // That digit is 2 when the traceparent came from the caller and 1 when the builder made it. The
  // caller's x=1 follows after the comma.
  EXPECT_EQ(trace.tracestate,
            std::string("pfx@qvr=2;") + kSpan + ";0;abcdefghi;18446744073709551615;7;2,x=1");
}

TEST_F(TraceContextBuilderTest, MakesANewContextWhenNoneOrAnInvalidOneIsGiven) {
  const auto fresh = builder()->makeTrace(std::nullopt, std::nullopt);
  ASSERT_TRUE(fresh.traceparent);
  EXPECT_EQ(fresh.traceparent->size(), 55u);
  EXPECT_TRUE(fresh.traceparent->starts_with("00-"));
  EXPECT_TRUE(fresh.traceparent->ends_with("-01"));
  EXPECT_EQ(fresh.traceContextHint(), "set");
  // The span starts at 36: three characters for "00-", 32 for the trace and one dash. The
  // tracestate has to carry this same span, or the two headers would describe different parents.
  const std::string span = fresh.traceparent->substr(36, 16);
  EXPECT_EQ(fresh.tracestate,
            "pfx@qvr=2;" + span + ";0;abcdefghi;18446744073709551615;7;1");

  // Anything given without a valid traceparent counts as invalid, including a tracestate alone and
  // an empty traceparent. The hint is then "invalid_set" instead of "set", and the given
  // tracestate is dropped, since it belonged to a context that is not continued. Without x=1 there
  // is no comma left to find.
  for (const auto& [tp, ts] : std::vector<std::pair<std::optional<std::string>,
                                                    std::optional<std::string>>>{
           {std::nullopt, "x=1"}, {"", std::nullopt}, {"00-bad", "x=1"}}) {
    const auto invalid = builder()->makeTrace(tp, ts);
    EXPECT_EQ(invalid.traceContextHint(), "invalid_set");
    ASSERT_TRUE(invalid.tracestate);
    EXPECT_EQ(invalid.tracestate->find(','), std::string::npos) << *invalid.tracestate;
  }
  EXPECT_TRUE(builder("pfx", true, "abc")->makeTrace({}, {}).tracestate->find(";0;abc;") !=
              std::string::npos);
  // Without a session the own member cannot be filled in. The traceparent is still made, but there
  // is no tracestate.
  const auto noSession = builder("pfx", true, "a", "")->makeTrace({}, {});
  EXPECT_TRUE(noSession.traceparent);
  EXPECT_FALSE(noSession.tracestate);
}

TEST_F(TraceContextBuilderTest, DropsItsOwnOldMemberAndKeepsAtMost31Others) {
  const std::string tp = parent("00", kTrace, kSpan, "01");
  // The old member is recognised by its key, whatever its value. The other members keep their
  // order and even the space before b=2.
  const auto trace = builder()->makeTrace(tp, "a=1,pfx@qvr=2;old, b=2");
  EXPECT_TRUE(trace.tracestate->ends_with(";2,a=1, b=2")) << *trace.tracestate;

  std::string given;
  // Gives k0 to k31, 32 members. With its own in front the builder keeps k0 to k30, so 32 members
  // and 31 commas remain, the most a tracestate may hold. The result is only 239 characters long,
  // so it is the count that drops k31.
  for (int i = 0; i < 32; ++i) given += (i ? ",k" : "k") + std::to_string(i) + "=1";
  const auto many = builder()->makeTrace(tp, given);
  const std::string state = *many.tracestate;
  EXPECT_EQ(std::count(state.begin(), state.end(), ','), 31);
  EXPECT_TRUE(state.ends_with(",k30=1"));
}

TEST_F(TraceContextBuilderTest, FollowsConfigurationAndSession) {
  // With no V4 configuration the builder starts enabled but without a prefix, so it does not trace
  // until a prefix arrives.
  FakeConfiguration none;
  const SessionConfig session(18446744073709551615ull, 7, 1, true, true, 0, 0, nullptr, nullptr);
  auto fresh = TraceContextBuilder::make("app", none, const_cast<SessionConfig&>(session), logger);
  EXPECT_EQ(fresh->tracestateKeyPrefix(), "");
  EXPECT_TRUE(fresh->isEnabled());
  EXPECT_EQ(fresh->instanceId(), "18446744073709551615");
  EXPECT_EQ(fresh->userSessionId(), "7");

  FakeConfiguration off;
  off.v4 = BeaconResponseV4();
  off.v4->appConfig = AppConfigV4::defaultConfig();
  // No prefix is set here either, yet the hint is "disabled" and not "not_initialized": the switch
  // is looked at first.
  off.v4->appConfig->traceContext = false;
  EXPECT_EQ(TraceContextBuilder::make("app", off, const_cast<SessionConfig&>(session), logger)
                ->makeTrace({}, {})
                .traceContextHint(),
            "disabled");

  BeaconResponseV4 withPrefix;
  withPrefix.environmentConfig = EnvironmentConfig();
  withPrefix.environmentConfig->tracestateKeyPrefix = "new";
  fresh->configurationDidChange(withPrefix);
  EXPECT_EQ(fresh->tracestateKeyPrefix(), "new");
  // Has no environment part, so the prefix "new" stays while the switch still follows the app
  // part. An update without a prefix must not stop a builder that already has one.
  BeaconResponseV4 withoutPrefix;
  withoutPrefix.appConfig = AppConfigV4::defaultConfig();
  withoutPrefix.appConfig->traceContext = false;
  fresh->configurationDidChange(withoutPrefix);
  EXPECT_EQ(fresh->tracestateKeyPrefix(), "new");
  EXPECT_FALSE(fresh->isEnabled());
}

// Four threads trace while this one publishes sessions. Each update pairs session i with visitor i
// * 10, so a trace that took one value before an update and the other after it gives itself away:
// 20 with session 3 would be counted.
TEST_F(TraceContextBuilderTest, ConcurrentTracesNeverMixTwoSessions) {
  auto shared = builder("pfx", true, "app", "1");
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::vector<std::thread> tracers;
  for (int t = 0; t < 4; ++t) {
    tracers.emplace_back([&] {
      while (!stop) {
        const auto trace = shared->makeTrace(std::nullopt, std::nullopt);
        // Listeners below always write visitor = session * 10.
        const std::string& state = *trace.tracestate;
        // The 7 skips ";0;app;". What is left reads like "20;2;1", of which the first number is
        // the visitor and the second the session.
        const auto fields = state.substr(state.find(";0;app;") + 7);
        const auto visitor = std::stoull(fields.substr(0, fields.find(';')));
        const auto rest = fields.substr(fields.find(';') + 1);
        const auto sessionId = std::stoull(rest.substr(0, rest.find(';')));
        // The builder starts with the fixture's instance id and session 1, which does not follow
        // the times-ten rule and is allowed for by name.
        if (visitor != sessionId * 10 && !(visitor == 18446744073709551615ull && sessionId == 1)) {
          ++mixed;
        }
      }
    });
  }
  // Starts at 2 because session 1 is the one the builder was made with.
  for (std::uint64_t i = 2; i < 2000; ++i) {
    SessionConfig session(i * 10, i, 1, true, true, 0, 0, nullptr, nullptr);
    // The cast picks the session overload. The builder has another configurationDidChange for
    // BeaconResponseV4.
    shared->configurationDidChange(static_cast<SessionConfigProtocol&>(session));
  }
  stop = true;
  // The threads hold references to locals of this test, so they must be joined before it returns
  // and before the count is read.
  for (auto& t : tracers) t.join();
  EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
}  // namespace qvx

/*
 * Runs events through the whole enrichment pipeline and checks what comes out. An event enters
 * through enrich, is worked on in the serial enrichment queue, passes the enrichers, the
 * validation and the modifiers, and reaches its completion as a finished event or as nothing if it
 * was discarded. The fixture wires real enrichers to fake data sources, and its run helper drains
 * the queue before reading the result. Further tests cover the order across threads and single
 * enrichers without the pipeline.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <stdexcept>
#include <thread>

#include "agent/ios-core/Communication/radio_access_technology_provider.h"
#include "agent/ios-core/Context/view_context_enricher.h"
#include "agent/ios-core/DeviceState/network_protocol_manager.h"
#include "agent/ios-core/Enrichment/enrichers.h"
#include "agent/ios-core/Enrichment/event_enricher.h"
#include "agent/ios-core/Enrichment/modify_event_handler.h"
#include "agent/ios-core/PropertyManager/environment_reader.h"
#include "agent/ios-core/PropertyManager/plist_reader.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/PropertyManager/property_validator.h"
#include "agent/ios-core/UserSessions/user_session_enricher.h"
#include "agent/ios-core/WebRequests/http_request_event_data.h"
#include "agent/ios-core/UserActions/user_action_enricher.h"
#include "agent/ios-core/WebRequests/modify_web_request_event_handler.h"
#include "agent/ios-core/WebRequests/web_request_gateway.h"
#include "platform/foundation/system/app_sandbox.h"
#include "tests/agent/core/Events/event_fixtures.h"

namespace qvx {
namespace {

using platform::Value;
using platform::ValueDict;

// The digits past the millisecond show the cut: 1700000000.1234 s is 1700000000123.4 ms, and the
// integer start time becomes 1700000000123.
constexpr double kNow = 1700000000.1234;

// Records what reaches the web request modifiers and answers with the input.
class RecordingWebModifiers final : public ModifyWebRequestEventHandlerProtocol {
 public:
  std::string setHandler(WebRequestEventModifier) override { return {}; }
  std::optional<ValueDict> modify(const ValueDict& event, const WebRequestEventContext* c) override {
    // The input is recorded before the discard switch is looked at, so a discarded event is seen
    // here too.
    seen.push_back(event);
    // The pointer is stored without ownership and serves for comparing addresses. It is null for a
    // web request enriched without a context.
    contexts.push_back(c);
    if (discard) return std::nullopt;
    return event;
  }
  void removeHandler(const std::string&) override {}
  std::vector<ValueDict> seen;
  std::vector<const WebRequestEventContext*> contexts;
  bool discard = false;
};

class EventPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::AppSandbox::setUpFresh("EventsApp");
    properties_ = std::make_shared<PropertyManager>(std::make_shared<PropertyValidator>(logger_),
                                                    std::make_shared<PlistReader>(logger_),
                                                    std::make_shared<EnvironmentReader>(), logger_);
    // Both values come back on the finished event, the first as its application id and the second
    // as its beacon URL.
    properties_->addOverrides({{"QVXApplicationID", Value("app-1")},
                               {"QVXBeaconURL", Value("https://b.example/mbeacon")}});
    // The first number is 2^64 - 1, the largest unsigned 64-bit value. It shows that the visitor
    // id is written as unsigned; a detour through a signed type would print -1.
    session_->config = std::make_shared<SessionConfig>(18446744073709551615ULL, 7, 2, true, true,
                                                       0, 0, nullptr, nullptr);
    auto timeline = std::make_shared<FakeTimeline>(kNow);
    auto basic = std::make_shared<FakeBasicData>();
    // StartTimeEnricher stands ahead of SourceViewEnricher, which reads start_time to pick a view.
    // Keep that order when adding an enricher. The user action enricher gets an empty weak pointer
    // and the user session enricher a null one, so neither has a source here.
    std::vector<std::shared_ptr<Enricher>> enrichers = {
        std::make_shared<AppEnricher>(basic),
        std::make_shared<DeviceEnricher>(basic, dynamic_),
        std::make_shared<GeolocationEnricher>(location_, privacy_),
        std::make_shared<NetworkEnricher>(std::make_shared<NetworkProtocolManager>(
            std::make_shared<RadioAccessTechnologyProvider>())),
        std::make_shared<OSEnricher>(basic),
        std::make_shared<RUMInternalEnricher>(properties_, basic, session_),
        std::make_shared<ViewContextEnricher>(view_),
        std::make_shared<StartTimeEnricher>(timeline),
        std::make_shared<SourceViewEnricher>(view_, timeline),
        std::make_shared<UserActionEnricher>(std::weak_ptr<UserActionEnrichable>()),
        std::make_shared<UserSessionEnricher>(nullptr)};
    enricher_ = std::make_shared<EventEnricher>(
        properties_, modifiers_, webModifiers_, std::move(enrichers),
        std::make_shared<EventValidator>(50, logger_), view_, userActions_, logger_, 50,
        Dispatching::serial(EventEnricher::kQueueLabel), timeline);
    enricher_->markEnrichmentQueue();
    // Empties the log after the setup, so that a test sees just the lines caused by its own
    // events.
    logger_->take();
  }

  // Enriches one event and waits for its completion. The event stays held here while it is
  // enriched, unless it is handed over (`kept` then stays empty).
  std::optional<BeaconEvent> run(ValueDict attributes, ValueDict custom = {},
                                 std::shared_ptr<WebRequestEventContext> context = nullptr,
                                 bool handOver = false,
                                 std::shared_ptr<TestEvent>* kept = nullptr) {
    // The completion writes to these locals by reference from the queue. That works because run
    // does not return before the queue has been drained.
    std::optional<BeaconEvent> result;
    bool completed = false;
    auto event = std::make_shared<TestEvent>(std::move(attributes), std::move(custom));
    auto done = [&](std::optional<BeaconEvent> e) {
      result = std::move(e);
      completed = true;
    };
    std::shared_ptr<TestEvent> given = event;
    // Leaves given as the single owner, which is moved into enrich. This is the condition under
    // which the pipeline may take the dictionaries instead of reading them.
    if (handOver) event.reset();
    if (context) {
      enricher_->enrich(std::move(given), context, done);
    } else {
      enricher_->enrich(std::move(given), done);
    }
    // The queue is serial, so an empty block run with sync returns after the work queued before
    // it. Without this wait, result could still be empty and the completion would write to
    // variables that no longer exist.
    enricher_->enrichmentQueue().sync([] {});
    EXPECT_TRUE(completed);
    // Hands the producer's event back, so the caller can check that enrichment left it unchanged.
    if (kept) *kept = std::move(event);
    return result;
  }

  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::shared_ptr<PropertyManager> properties_;
  std::shared_ptr<FakeSessionStore> session_ = std::make_shared<FakeSessionStore>();
  std::shared_ptr<FakeDynamicData> dynamic_ = std::make_shared<FakeDynamicData>();
  std::shared_ptr<FakePrivacy> privacy_ = std::make_shared<FakePrivacy>();
  std::shared_ptr<GeolocationProvider> location_ = std::make_shared<GeolocationProvider>();
  std::shared_ptr<FakeViewContext> view_ = std::make_shared<FakeViewContext>();
  std::shared_ptr<CountingSummarizer> userActions_ = std::make_shared<CountingSummarizer>();
  std::shared_ptr<ModifyEventHandler> modifiers_ = std::make_shared<ModifyEventHandler>(logger_);
  std::shared_ptr<RecordingWebModifiers> webModifiers_ = std::make_shared<RecordingWebModifiers>();
  std::shared_ptr<EventEnricher> enricher_;
};

TEST_F(EventPipelineTest, AFinishedEventCarriesTheAgentFactsAndDefaults) {
  // Each attribute given here already has a counterpart in the pipeline, to see which side wins.
  // The app version of the caller stays, while the schema version and the connection type are
  // replaced by the agent's values.
  const auto event = run({{"app.version", "mine"}, {"qv.rum.schema_version", "0"},
                          {"event.kind", "RUM_EVENT"}, {"network.connection.type", "x"}});
  ASSERT_TRUE(event.has_value());
  const ValueDict& a = event->attributes();
  // An event without a duration gets 0 as an integer.
  EXPECT_EQ(a.at("duration"), Value(std::int64_t{0}));
  EXPECT_EQ(a.at("start_time"), Value(std::int64_t{1700000000123}));
  EXPECT_EQ(a.at("app.version"), Value("mine"));
  EXPECT_EQ(a.at("qv.rum.schema_version"), Value("1.0.0"));
  // The text is put together from visitor id, session id and sequence: 18446744073709551615, 7 and
  // 2 give "18446744073709551615_7-2".
  EXPECT_EQ(a.at("qv.rum.sid"), Value("18446744073709551615_7-2"));
  EXPECT_EQ(a.at("qv.rum.instance.id"), Value("18446744073709551615"));
  EXPECT_EQ(a.at("qv.rum.instrumentation.id"), Value("app-1"));
  EXPECT_EQ(a.at("network.connection.type"), Value("unknown"));
  EXPECT_EQ(a.at("device.screen.width"), Value(1170));
  EXPECT_EQ(a.at("os.name"), Value("iOS"));
  // Facts without a usable value leave no key, and the support marks are absent because nothing
  // was overridden or dropped.
  EXPECT_FALSE(a.contains("app.short_version"));
  EXPECT_FALSE(a.contains("device.battery.level"));
  EXPECT_FALSE(a.contains("qv.support.api.overridden_fields"));
  EXPECT_FALSE(a.contains("qv.support.api.has_dropped_properties"));
  EXPECT_EQ(event->kind(), EventKind::rum);
  EXPECT_EQ(event->beaconUrl(), "https://b.example/mbeacon");
  EXPECT_EQ(event->applicationId(), "app-1");
  // The user action summarizer is told once for the one event.
  EXPECT_EQ(userActions_->count.load(), 1);
}

// An event handed over gives its dictionaries to the pipeline; one its producer still holds is
// read and left as it was. Both finish alike, with and without a modifier.
TEST_F(EventPipelineTest, AnEventHandedOverFinishesAsOneStillHeld) {
  struct Case {
    ValueDict attributes;
    ValueDict custom;
  };
  // The cases cover the ways an event may be altered: long texts, a custom duration that overrides
  // a field, a property without the prefix, a NaN, and bytes that are not valid UTF-8 in both a
  // key and a value.
  const std::vector<Case> cases = {
      {{{"event.name", "checkout"}, {"characteristics.is_api_reported", true}},
       {{"event_properties.cart", 12.5}, {"event_properties.note", std::string(6000, 'x')}}},
      {{{"qv.support.api.overridden_fields", Value::array({"url.full"})}},
       {{"duration", 20}, {"foo", 1}, {"event_properties.nan", std::nan("")}}},
      {{{"exception.stack_trace", std::string(6000, 's')}, {"bad\xff", "v\xfe"}}, {}},
  };
  const auto check = [&](const Case& c) {
    std::shared_ptr<TestEvent> held;
    // The held event runs first and is kept in held, so its dictionaries can be compared with the
    // input after the pipeline has finished.
    const auto fromHeld = run(c.attributes, c.custom, nullptr, false, &held);
    const auto fromGiven = run(c.attributes, c.custom, nullptr, true);
    ASSERT_TRUE(fromHeld && fromGiven);
    EXPECT_EQ(fromGiven->attributes(), fromHeld->attributes());
    ASSERT_TRUE(held);
    // By text: a NaN never equals itself.
    EXPECT_EQ(Value(held->attributes()).description(), Value(c.attributes).description());
    EXPECT_EQ(Value(held->customAttributes()).description(), Value(c.custom).description());
  };
  for (const Case& c : cases) check(c);
  // The second round takes the path with a modifier, which receives the attributes by reference
  // and returns a changed copy. The handler stays registered for the rest of the test.
  modifiers_->setHandler([](const ValueDict& attributes) {
    ValueDict changed = attributes;
    changed["event_properties.added"] = "yes";
    return changed;
  });
  for (const Case& c : cases) check(c);
}

// Each event carries the session identity of its own moment, whichever part of it changed.
TEST_F(EventPipelineTest, TheSessionTextsFollowEveryChangeOfTheIdentity) {
  const auto texts = [&] {
    const auto event = run({{"event.name", "a"}});
    return *event->attributes().at("qv.rum.instance.id").asString() + " " +
           *event->attributes().at("qv.rum.sid").asString();
  };
  // Starts from the same identity as the setup, then changes one part at a time on the same
  // object. A text kept from an earlier event and not rebuilt would show up in the next check.
  session_->config = std::make_shared<SessionConfig>(18446744073709551615ULL, 7, 2, true, true, 0,
                                                     0, nullptr, logger_);
  EXPECT_EQ(texts(), "18446744073709551615 18446744073709551615_7-2");
  session_->config->setSessionSequence(3);
  EXPECT_EQ(texts(), "18446744073709551615 18446744073709551615_7-3");
  session_->config->setSessionId(8);
  EXPECT_EQ(texts(), "18446744073709551615 18446744073709551615_8-3");
  // The visitor id is part of both texts, so both have to change; the sequence and the session id
  // affect just the second one.
  session_->config->setVisitorId(42);
  EXPECT_EQ(texts(), "42 42_8-3");
  // Without a session configuration the key is left out. The previous text must not be reused.
  session_->config = nullptr;
  const auto none = run({{"event.name", "a"}});
  EXPECT_FALSE(none->attributes().contains("qv.rum.sid"));
}

TEST_F(EventPipelineTest, DurationsStartTimesAndSupportFlags) {
  const auto timed = run({{"duration", 1500}});
  // The start time is counted back from now: 1700000000123.4 - 1500 = 1699999998623.4. The result
  // is a real number and keeps its fraction, unlike the integer given to an event without a
  // duration.
  EXPECT_EQ(timed->attributes().at("start_time"), Value(kNow * 1000.0 - 1500.0));

  // The custom duration moves into the attributes and joins url.full in the list of overridden
  // fields. "foo" lacks the event_properties prefix and "bad-key" contains a hyphen; the NaN is
  // reported through a mark of its own.
  const auto overridden = run({{"qv.support.api.overridden_fields", Value::array({"url.full"})}},
                              {{"duration", 20}, {"foo", 1}, {"event_properties.bad-key", 1},
                               {"event_properties.nan", std::nan("")}});
  const ValueDict& a = overridden->attributes();
  EXPECT_EQ(a.at("qv.support.api.overridden_fields"), Value::array({"duration", "url.full"}));
  EXPECT_EQ(a.at("duration"), Value(20));
  EXPECT_EQ(a.at("qv.support.api.has_dropped_properties"), Value(true));
  EXPECT_EQ(a.at("qv.support.api.has_dropped_custom_properties"), Value(true));
  EXPECT_EQ(a.at("qv.support.has_nfn_values"), Value(true));
  EXPECT_EQ(a.at("characteristics.has_event_properties"), Value(true));
}

TEST_F(EventPipelineTest, ModifiersChainAndDiscard) {
  int secondCalls = 0;
  // Modifiers run in the order they were set, and an empty result ends the chain. The second one
  // must not be called, since there is no event left to give it.
  modifiers_->setHandler([](const ValueDict&) { return std::nullopt; });
  modifiers_->setHandler([&](const ValueDict& d) {
    ++secondCalls;
    return d;
  });
  EXPECT_FALSE(run({{"name", "x"}}).has_value());
  EXPECT_EQ(secondCalls, 0);
  const auto lines = logger_->take();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("info: Event is not modified by any modifier. Original attributes: ["));
  // Attribute values can hold user data, so the line lists the names of the attributes and must
  // not contain the beacon URL.
  EXPECT_EQ(lines.back().find("https://"), std::string::npos) << "keys only";
}

TEST_F(EventPipelineTest, OnlyWebRequestEventsReachTheWebRequestModifiers) {
  // This general modifier runs ahead of the web request modifiers, which therefore see the changed
  // URL, and the change is listed among the overridden fields.
  modifiers_->setHandler([](ValueDict d) {
    d["url.full"] = "https://changed/";
    return d;
  });
  auto context = std::make_shared<WebRequestEventContext>(
      platform::NSMutableURLRequest(*platform::URL::string("https://a/")), nullptr, std::nullopt,
      nullptr);
  // A context alone does not make an event a web request. What counts is
  // characteristics.has_request, which is missing here.
  run({{"name", "plain"}}, {}, context);
  EXPECT_TRUE(webModifiers_->seen.empty());
  const auto request =
      run({{"characteristics.has_request", true}, {"url.full", "https://a/"}}, {}, context);
  ASSERT_EQ(webModifiers_->seen.size(), 1u);
  EXPECT_EQ(webModifiers_->seen[0].at("url.full"), Value("https://changed/"));
  // Compares addresses: the modifiers get the very context object that was passed to enrich.
  EXPECT_EQ(webModifiers_->contexts[0], context.get());
  EXPECT_EQ(request->attributes().at("qv.support.api.overridden_fields"), Value::array({"url.full"}));
  // The web request modifiers come last but can still discard the event, and the completion then
  // receives nothing.
  webModifiers_->discard = true;
  EXPECT_FALSE(run({{"characteristics.has_request", true}}).has_value());
}

TEST_F(EventPipelineTest, AutoEnrichRunsAtOnceOnlyOnTheQueue) {
  // Hold the queue, so a hop onto it visibly waits.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The shared future is copied into the block, so the block does not depend on the local variable
  // while it waits.
  enricher_->enrichmentQueue().async([released] { released.wait(); });
  // Atomic, because the queue writes it while the test thread reads it.
  std::atomic<bool> fromOutside{false};
  enricher_->autoEnrich(std::make_shared<TestEvent>(ValueDict{}),
                        [&](ValueDict, ValidatedEvent) { fromOutside = true; });
  // The queue is still blocked, so a call from outside must have returned without running the
  // completion.
  EXPECT_FALSE(fromOutside.load());
  // Has to come before the sync below. The other way round, the sync would wait behind the blocked
  // block, and the release would never be reached.
  release.set_value();
  enricher_->enrichmentQueue().sync([] {});
  EXPECT_TRUE(fromOutside.load());

  bool inside = false;
  // On the queue itself autoEnrich must finish before it returns. The flag is checked inside the
  // block for that reason; after it, a completion that had merely been queued might have run too.
  // Waiting on the serial queue from within would deadlock.
  enricher_->enrichmentQueue().sync([&] {
    enricher_->autoEnrich(std::make_shared<TestEvent>(ValueDict{{"duration", 3}}),
                          [&](ValueDict attributes, ValidatedEvent) {
                            inside = attributes.at("qv.rum.schema_version") == Value("1.0.0");
                          });
    EXPECT_TRUE(inside);
  });
}

TEST_F(EventPipelineTest, AModifierMayRemoveItselfAndAThrowingOneDiscards) {
  // Captured by reference, since the id is known only after setHandler has returned, while the
  // handler that uses it is created before.
  std::string id;
  int calls = 0;
  id = modifiers_->setHandler([&](ValueDict d) {
    ++calls;
    // The handler goes on working after it has removed itself, so the chain has to keep it alive
    // until the call ends and must not walk a list that changes underneath it.
    modifiers_->removeHandler(id);
    d["event_properties.seen"] = true;
    return d;
  });
  EXPECT_TRUE(run({{"name", "x"}})->attributes().contains("event_properties.seen"));
  // The second event no longer meets the handler, which leaves the call count at 1.
  EXPECT_FALSE(run({{"name", "y"}})->attributes().contains("event_properties.seen"));
  EXPECT_EQ(calls, 1);

  // An exception must not leave the queue. It is caught, logged with the id of the modifier and
  // its text, and has the same effect as an empty result.
  const std::string thrower =
      modifiers_->setHandler([](const ValueDict&) -> std::optional<ValueDict> {
        throw std::runtime_error("boom");
      });
  logger_->take();
  EXPECT_FALSE(run({{"name", "z"}}).has_value());
  EXPECT_TRUE(logger_->contains("warning: Event modifier " + thrower +
                                " threw (boom); the event is discarded"));
}

TEST_F(EventPipelineTest, EachThreadsEventsFinishInOrder) {
  constexpr int kThreads = 4;
  constexpr int kEvents = 1000;
  // Sized before the threads start and not resized later, so references to the inner vectors stay
  // valid.
  std::vector<std::vector<std::int64_t>> seen(kThreads);  // touched on the enrichment queue only
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, as the loop variable moves on while the thread is running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEvents; ++i) {
        enricher_->enrich(std::make_shared<TestEvent>(ValueDict{{"t", t}, {"i", i}}),
                          [&seen, t](std::optional<BeaconEvent> e) {
                            seen[t].push_back(*e->attributes().at("i").asInt64());
                          });
      }
    });
  }
  // Joining comes first, so that the last event has been handed in. The sync then waits for the
  // queue to finish them; in the opposite order events could still arrive after the wait.
  for (auto& thread : threads) thread.join();
  enricher_->enrichmentQueue().sync([] {});
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEvents));
    // The order is promised within a thread, not between threads. Together with the count above, a
    // sorted list shows that no event was lost or overtaken.
    EXPECT_TRUE(std::is_sorted(seen[t].begin(), seen[t].end())) << t;
  }
}

TEST(EnrichersTest, GeolocationIsCutAndOnlyForUserBehaviour) {
  auto provider = std::make_shared<GeolocationProvider>();
  auto privacy = std::make_shared<FakePrivacy>();
  GeolocationEnricher enricher(provider, privacy);
  // Without a location the enricher adds nothing, not even keys with null values.
  ValueDict none;
  enricher.enrich(none);
  EXPECT_TRUE(none.empty());
  provider->setGpsLocation(platform::CLLocation::make(48.2089, -16.3788));
  ValueDict a;
  enricher.enrich(a);
  // Coordinates are cut to two decimals toward zero: 48.2089 gives 48.20 and -16.3788 gives
  // -16.37. Rounding would give 48.21 and -16.38.
  EXPECT_EQ(a.at("geo.location.latitude"), Value(48.2));
  EXPECT_EQ(a.at("geo.location.longitude"), Value(-16.37));
  // The location is still set in the provider, so the collection level alone keeps it out of the
  // event.
  for (const auto level : {DataCollectionLevel::performance, DataCollectionLevel::off}) {
    privacy->level = level;
    ValueDict b;
    enricher.enrich(b);
    EXPECT_TRUE(b.empty());
  }
}

TEST(EnrichersTest, ScreenKeysNeedBothSides) {
  auto dynamic = std::make_shared<FakeDynamicData>();
  DeviceEnricher enricher(std::make_shared<FakeBasicData>(), dynamic);
  // With a width of 0 the height is left out as well, as one side alone is of no use. The other
  // device facts are still written.
  dynamic->width = 0;
  dynamic->battery = 0.5;
  ValueDict a;
  enricher.enrich(a);
  EXPECT_FALSE(a.contains("device.screen.width"));
  EXPECT_FALSE(a.contains("device.screen.height"));
  EXPECT_FALSE(a.contains("device.battery.level"));
  EXPECT_EQ(a.at("device.model.identifier"), Value("iPhone15,2"));
}

TEST(EnrichersTest, SourceView) {
  const auto named = viewRecord("v1", "Checkout", "CheckoutVC");
  const auto detected = viewRecord("v2", std::nullopt, "CartVC");
  struct Case {
    const char* name;
    ValueDict attributes;
    std::optional<ViewContext::ViewRecord> view;
    ValueDict added;
  };
  // A source view is added when the event is not in the background and does not already belong to
  // that view. A view with a given name uses view.source.name, one that was merely detected uses
  // view.source.detected_name, and the instance id goes with either.
  const Case cases[] = {
      {"background", {{"visibility.state", "background"}}, named, {}},
      {"same view", {{"view.instance_id", "v1"}}, named, {}},
      {"named", {{"view.instance_id", "v9"}}, named,
       {{"view.source.name", "Checkout"}, {"view.source.instance_id", "v1"}}},
      {"detected only", {}, detected,
       {{"view.source.detected_name", "CartVC"}, {"view.source.instance_id", "v2"}}},
      {"no view", {}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    auto view = std::make_shared<FakeViewContext>();
    view->view = c.view;
    SourceViewEnricher enricher(view, std::make_shared<FakeTimeline>(kNow));
    ValueDict a = c.attributes;
    enricher.enrich(a);
    ValueDict want = c.attributes;
    // The expectation is the input plus the added keys, and insert leaves existing keys alone. The
    // comparison thus also fails if the enricher changes or removes an attribute that was there
    // before.
    want.insert(c.added.begin(), c.added.end());
    EXPECT_EQ(a, want) << c.name;
  }
  // The event's integer start time picks the view; a real one does not.
  auto view = std::make_shared<FakeViewContext>();
  SourceViewEnricher enricher(view, std::make_shared<FakeTimeline>(kNow));
  ValueDict integer{{"start_time", std::int64_t{1234}}};
  // With the integer 1234 the view is looked up for that moment. The real 1234.0 is ignored and
  // the current time is used, 1700000000.1234 s cut to 1700000000123 ms.
  enricher.enrich(integer);
  EXPECT_EQ(view->askedAt, 1234);
  ValueDict real{{"start_time", 1234.0}};
  enricher.enrich(real);
  EXPECT_EQ(view->askedAt, 1700000000123);
}

}  // namespace
}  // namespace qvx

namespace qvx {
namespace {

TEST_F(EventPipelineTest, AReportedWebRequestKeepsItsDurationUnlessAWebModifierDropsIt) {
  // The method is given in lower case and must arrive as "GET".
  auto data = std::make_shared<HttpRequestEventData>(std::string("https://h.example/p"),
                                                     std::string("get"), logger_);
  data->withDuration(250)->withStatusCode(200);
  // Makes a new event from the same data object on each call and drains the queue before result is
  // read, since the completion writes to it by reference.
  const auto enrichReport = [&] {
    std::optional<BeaconEvent> result;
    enricher_->enrich(data->makeEvent(kNow, true, true), [&](std::optional<BeaconEvent> e) {
      result = std::move(e);
    });
    enricher_->enrichmentQueue().sync([] {});
    return result;
  };
  const auto event = enrichReport();
  ASSERT_TRUE(event);
  const ValueDict& a = event->attributes();
  EXPECT_EQ(a.at("characteristics.is_api_reported"), Value(true));
  // The reported 250 has to survive the pipeline, which otherwise fills in 0 for an event without
  // a duration.
  EXPECT_EQ(a.at("duration"), Value(std::int64_t{250}));
  EXPECT_EQ(a.at("http.request.method"), Value("GET"));
  ASSERT_EQ(webModifiers_->contexts.size(), 1u);
  // The event went in without a context, yet it still reaches the web request modifiers, which
  // must be able to handle a null pointer.
  EXPECT_EQ(webModifiers_->contexts[0], nullptr);

  // Applies to the second report, made from the same data: the web request modifiers answer with
  // nothing and the completion receives no event.
  webModifiers_->discard = true;
  EXPECT_FALSE(enrichReport());
}

}  // namespace
}  // namespace qvx

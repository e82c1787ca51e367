// The query kinds of the replay store over real rows: what each selects for a fetch, what stays
// after a removal, visits matched as pairs, bound values only.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/replay/storage/store/replay_store_fixture.h"

namespace qvx::replay::store_test {
namespace {

using platform::Value;
using Kind = CoreDataQueryType;

// Equals the type 0 that `seed` writes into both self-monitoring rows.
const SelfMonitoringType kScreenshotMetrics = static_cast<SelfMonitoringType>(0);

// Any row, read as its agentIdentifier.
template <class Row>
struct IdentifierMapper {
  using Model = std::string;
  using Entity = Row;
  using Context = platform::NSManagedObjectContext;
  // Reads the attribute by key and not through a typed getter, so the mapper also works with the
  // base class NSManagedObject. It has no toEntity, as it serves fetches only.
  std::shared_ptr<std::string> toModel(const Row& row) const {
    return std::make_shared<std::string>(row.valueForKey("agentIdentifier").asString().value_or(""));
  }
};

struct SeedRow {
  const char* entity;
  // A borrowed pointer, like the other texts here: what it points to must live until the row is
  // inserted.
  const char* id;
  std::vector<std::pair<const char*, Value>> values;
  // When null, the row is inserted without a session.
  const char* session = nullptr;  // agentIdentifier of the owning session
};

// The sequence takes part in matching: for 8842 and 7, the log query looks for "8842_7" with -1
// and for "8842_7-0" with 0.
VisitId visit(const char* visitor, std::int64_t session, std::int64_t seq = -1) {
  return VisitId{visitor, session, seq};
}

class StoreQueriesTest : public ReplayStoreTest {
 protected:
  // Sessions (A,1) (A,2) (A,3) (A,4) (B,2) (B,3), each "<visitor>_<text>", and rows of the other
  // entities, written straight through the context.
  void seed() {
    std::vector<SeedRow> rows;
    // Six ids fit into the eight reserved, so no push reallocates. A reallocation would move the
    // strings and could leave the `c_str()` pointers in `rows` dangling, so adding more than two
    // sessions means raising this number.
    ids_.reserve(8);  // rows keep pointers into it
    for (const auto& [visitor, text] : std::vector<std::pair<const char*, const char*>>{
             {"A", "1"}, {"A", "2"}, {"A", "3"}, {"A", "4"}, {"B", "2"}, {"B", "3"}}) {
      ids_.push_back(std::string(visitor) + "_" + text);
      // The sessions go in first because `insert` looks up the owner of each later row by its
      // identifier.
      rows.push_back({"DBSession", ids_.back().c_str(),
                      {{"visitorId", Value(visitor)}, {"sessionId", Value(text)}}});
    }
    const auto at = [](double s) { return Value(platform::Date(s)); };
    // Start times deliberately disagree with the ids: within A_1 the order by time is e1 (10), e3
    // (20), e2 (30).
    rows.push_back({"DBEvent", "e1", {{"startTime", at(10)}, {"type", Value("touch")}, {"screenshotId", Value("s1")}}, "A_1"});
    rows.push_back({"DBTouchEvent", "e2", {{"startTime", at(30)}, {"type", Value("touch")}, {"uiTouchTimestamp", Value(0.1)}}, "A_1"});
    // The next double above 0.1, one step away from e2's value. A comparison with any tolerance
    // would select both rows.
    rows.push_back({"DBTouchEvent", "e3", {{"startTime", at(20)}, {"type", Value("touch")}, {"uiTouchTimestamp", Value(std::nextafter(0.1, 1.0))}}, "A_1"});
    rows.push_back({"DBTouchEvent", "e4", {{"startTime", at(40)}, {"type", Value("touch")}, {"uiTouchTimestamp", Value(123456.789)}, {"screenshotId", Value("s1")}}, "A_2"});
    // The same test from the other side: the nearest double below e4's value.
    rows.push_back({"DBTouchEvent", "e5", {{"startTime", at(50)}, {"type", Value("touch")}, {"uiTouchTimestamp", Value(std::nextafter(123456.789, 0.0))}}, "B_2"});
    rows.push_back({"DBScreenshotJob", "j1", {{"screenshotId", Value("s1")}, {"visitId", Value("A_1")}, {"visitorId", Value("A")}, {"timestamp", at(1)}}, "A_1"});
    rows.push_back({"DBScreenshotJob", "j2", {{"screenshotId", Value("s2")}, {"visitId", Value("A_1")}, {"visitorId", Value("A")}, {"timestamp", at(2)}}, "A_1"});
    rows.push_back({"DBBeaconDataJob", "b1", {{"visitId", Value("A_1")}}, "A_1"});
    rows.push_back({"DBBeaconDataJob", "b2", {{"visitId", Value("B_2")}}, "B_2"});
    rows.push_back({"DBSessionImage", "i1", {{"screenshotId", Value("s1")}}, "A_1"});
    rows.push_back({"DBSessionImage", "i2", {{"screenshotId", Value("s2")}}, "B_2"});
    rows.push_back({"DBLog", "l1", {{"visitId", Value("8842_7")}, {"time", at(1)}, {"value", Value("x")}}});
    // Differs from l1 only by its ending, so a match by prefix would return both logs for
    // "8842_7".
    rows.push_back({"DBLog", "l2", {{"visitId", Value("8842_7-0")}, {"time", at(1)}, {"value", Value("y")}}});
    rows.push_back({"DBSelfMonitoringSerializedData", "m1", {{"creationTime", at(1)}, {"data", Value("{}")}, {"type", Value(0)}, {"visitId", Value("A_1")}}});
    rows.push_back({"DBSelfMonitoringSerializedData", "m2", {{"creationTime", at(1)}, {"data", Value("{}")}, {"type", Value(0)}, {"visitId", Value("B_2")}}});
    insert(rows);
  }

  void insert(const std::vector<SeedRow>& rows) {
    auto context = client()->managedObjectContext();
    context->performBlockAndWait([&] {
      for (const SeedRow& seedRow : rows) {
        auto row = platform::NSEntityDescription::insertNewObjectForEntityForName(seedRow.entity, *context);
        row->setValue(Value(seedRow.id), "agentIdentifier");
        for (const auto& [key, value] : seedRow.values) row->setValue(value, key);
        // The owner may still be unsaved at this point, so the lookup relies on the fetch seeing
        // rows pending in the same context. Inserting a row ahead of its session would find no
        // owner.
        if (seedRow.session) row->setObject(firstRow(*context, "DBSession", seedRow.session), "dbSession");
      }
      std::optional<platform::NSError> error;
      // One save commits the whole list, so either all rows are there for the test or this
      // assertion fails.
      ASSERT_TRUE(context->save(&error));
    });
  }

  template <class Row>
  std::vector<std::string> idsOf(const char* entity, const std::shared_ptr<const DBQuery>& q) {
    // Keeps the order in which the store returned the rows, which the tests of sorting depend on.
    auto result = client()->fetch(entity, q, IdentifierMapper<Row>());
    EXPECT_TRUE(result.isSuccess()) << (result.isSuccess() ? "" : result.error().description());
    std::vector<std::string> out;
    if (result.isSuccess()) {
      for (const auto& id : result.value()) out.push_back(*id);
    }
    return out;
  }
  std::vector<std::string> sortedIds(const char* entity, const std::shared_ptr<const DBQuery>& q) {
    // The base row class lets one helper read every entity. Sorting makes the result comparable,
    // since a fetch without an order promises none.
    auto out = idsOf<platform::NSManagedObject>(entity, q);
    std::sort(out.begin(), out.end());
    return out;
  }

  // On a freshly seeded store of its own: what a kind fetches, or what stays after its removal.
  void expectOnFreshSeed(const std::string& store, const Kind& kind, const char* entity, bool remove,
                         const std::vector<std::string>& expected) {
    // The new path takes effect only because the client is dropped next; the following `client()`
    // call then opens the new file. The ids are cleared as well, so that `seed` again stays within
    // what it reserves.
    storePath_ = platform::AppSandbox::temporaryDirectory() + "/" + store + ".sqlite";
    client_.reset();
    ids_.clear();
    seed();
    const auto q = query(kind);
    // A removal is judged by what an unfiltered fetch of the same entity still finds, so rows
    // removed by mistake show up as well as rows left behind.
    if (remove) {
      const auto removed = client()->deleteEntities(entity, q);
      ASSERT_TRUE(removed.isSuccess()) << removed.error().description();
      EXPECT_EQ(sortedIds(entity, nullptr), expected);
    } else {
      EXPECT_EQ(sortedIds(entity, q), expected);
    }
  }

  std::vector<std::string> ids_;
};

TEST_F(StoreQueriesTest, EachKindSelectsItsRowsAndRemovesOnlyThem) {
  using Ids = std::vector<std::string>;
  // Empty lists are covered because their meaning depends on the kind: excluding nobody selects
  // all sessions, removing an empty list removes none, and removing all but nobody empties the
  // entity.
  struct Row {
    const char* what;
    Kind kind;
    const char* entity;
    bool remove;  // expected: what a fetch selects, or what stays after a removal
    Ids expected;
  };
  // Visits must match as pairs. With (A,3),(B,4), session A_4 shares its visitor with one pair and
  // its number with the other, and B_3 does the reverse, so testing visitors and numbers
  // separately would exclude both. Only A_3 is a listed pair that exists, which leaves five of the
  // six sessions, or A_3 alone when all others are removed.
  const Row rows[] = {
      {"sessions except (A,3),(B,4) keep (A,4) and (B,3)", Kind::getAllSessions({visit("A", 3), visit("B", 4)}), "DBSession", false, {"A_1", "A_2", "A_4", "B_2", "B_3"}},
      {"sessions except nobody", Kind::getAllSessions({}), "DBSession", false, {"A_1", "A_2", "A_3", "A_4", "B_2", "B_3"}},
      {"removing (A,1),(B,2) keeps (A,2)", Kind::removeSessions({visit("A", 1), visit("B", 2)}), "DBSession", true, {"A_2", "A_3", "A_4", "B_3"}},
      {"removing no sessions", Kind::removeSessions({}), "DBSession", true, {"A_1", "A_2", "A_3", "A_4", "B_2", "B_3"}},
      {"removing all but (A,3),(B,4)", Kind::removeAllSessions({visit("A", 3), visit("B", 4)}), "DBSession", true, {"A_3"}},
      {"removing all but nobody", Kind::removeAllSessions({}), "DBSession", true, {}},
      {"events of an image", Kind::getEventsByImageId("s1"), "DBEvent", false, {"e1", "e4"}},
      {"touches by time stamp, exactly", Kind::getTouchEventsByUITouchTimestamps({0.1, 123456.789}), "DBEvent", false, {"e2", "e4"}},
      {"no time stamps", Kind::getTouchEventsByUITouchTimestamps({}), "DBEvent", false, {}},
      {"removing no events", Kind::removeEvents({}), "DBEvent", true, {"e1", "e2", "e3", "e4", "e5"}},
      {"removing events by id", Kind::removeEvents({"e2", "e5", "nope"}), "DBEvent", true, {"e1", "e3", "e4"}},
      {"screenshot jobs of an image", Kind::getScreenshotJobs("s2"), "DBScreenshotJob", false, {"j2"}},
      {"removing screenshot jobs", Kind::removeScreenshotJobs({"j1"}), "DBScreenshotJob", true, {"j2"}},
      {"one beacon job", Kind::getBeaconDataJobs("b2"), "DBBeaconDataJob", false, {"b2"}},
      {"removing beacon jobs", Kind::removeBeaconDataJobs({"b1", "x"}), "DBBeaconDataJob", true, {"b2"}},
      {"images of a session", Kind::getSessionImages(visit("A", 1)), "DBSessionImage", false, {"i1"}},
      {"self-monitoring by type", Kind::getAllSelfMoByType(kScreenshotMetrics), "DBSelfMonitoringSerializedData", false, {"m1", "m2"}},
      {"self-monitoring of a visit", Kind::getAllSelfMo("B_2", kScreenshotMetrics), "DBSelfMonitoringSerializedData", false, {"m2"}},
      {"removing self-monitoring by id", Kind::removeSelfMoList({"m2"}), "DBSelfMonitoringSerializedData", true, {"m1"}},
      {"removing all self-monitoring", Kind::removeAllSelfMo(), "DBSelfMonitoringSerializedData", true, {}},
      {"log of 8842, 7, -1 is 8842_7", Kind::getLogBy(visit("8842", 7, -1)), "DBLog", false, {"l1"}},
      {"log of 8842, 7, 0 is 8842_7-0", Kind::getLogBy(visit("8842", 7, 0)), "DBLog", false, {"l2"}},
      {"removing all logs", Kind::removeAllLogs(), "DBLog", true, {}},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The counter gives each case its own store file, Q0, Q1 and so on, so a removal cannot affect
    // the next case.
    expectOnFreshSeed("Q" + std::to_string(n++), row.kind, row.entity, row.remove, row.expected);
  }
}

TEST_F(StoreQueriesTest, EventsOfAVisitComeInTimeOrderEitherWay) {
  seed();
  // With `false` the latest event comes first: e2 at 30, e3 at 20, e1 at 10.
  EXPECT_EQ((idsOf<DBEvent>("DBEvent", query(Kind::getEvents(visit("A", 1), false)))),
            (std::vector<std::string>{"e2", "e3", "e1"}));
  EXPECT_EQ((idsOf<DBEvent>("DBEvent", query(Kind::getEvents(visit("A", 1), true)))),
            (std::vector<std::string>{"e1", "e3", "e2"}));
  // The seeded session text is "1", so a visit with sequence 0 names another session and finds no
  // events.
  EXPECT_TRUE((idsOf<DBEvent>("DBEvent", query(Kind::getEvents(visit("A", 1, 0), true)))).empty());
}

TEST_F(StoreQueriesTest, ATimeStampTextThatIsNoNumberMatchesNothing) {
  seed();
  auto q = std::make_shared<CoreDataQuery>(std::vector<DBFilter>{
      DBFilter{"uiTouchTimestamp IN %@", platform::ValueArray{Value(platform::ValueArray{Value("abc"), Value("0.1")})}}});
  // "abc" selects no row and does not make the fetch fail either. "0.1" is compared as a number
  // and finds e2, but not e3, whose value is the next double.
  EXPECT_EQ(sortedIds("DBEvent", q), (std::vector<std::string>{"e2"}));
  // The factory writes the shortest text that reads back as the same double.
  const auto made = std::dynamic_pointer_cast<CoreDataQuery>(
      query(Kind::getTouchEventsByUITouchTimestamps({0.1, 123456.789})));
  // The cast also confirms the concrete query type, whose filters are read below.
  ASSERT_TRUE(made);
  // Both time stamps sit inside one array argument, as the single placeholder after IN takes the
  // whole list.
  EXPECT_EQ(made->filters().at(0).arguments->at(0),
            Value(platform::ValueArray{Value("0.1"), Value("123456.789")}));
}

TEST_F(StoreQueriesTest, FortyThousandIdsAllGo) {
  auto context = client()->managedObjectContext();
  std::vector<std::string> ids;
  context->performBlockAndWait([&] {
    // The rows are written through the context in one block and committed by one save. The list of
    // ids grows alongside and later becomes the removal's argument.
    for (int i = 0; i < 40000; ++i) {
      ids.push_back("id-" + std::to_string(i));
      auto row = platform::NSEntityDescription::insertNewObjectForEntityForName("DBEvent", *context);
      row->setValue(Value(ids.back()), "agentIdentifier");
      row->setValue(Value(platform::Date(i)), "startTime");
      row->setValue(Value("touch"), "type");
    }
    std::optional<platform::NSError> error;
    ASSERT_TRUE(context->save(&error));
  });
  // This id is not in the list, so its survival shows that the long removal still selects by id
  // and does not simply empty the entity.
  insert({{"DBEvent", "keep", {{"startTime", Value(platform::Date(1))}, {"type", Value("touch")}}}});
  // 40,000 ids are more than the 32,766 variables SQLite binds in one statement by default, and
  // the removal still has to take all of them.
  const auto removed = client()->deleteEntities("DBEvent", query(Kind::removeEvents(ids)));
  ASSERT_TRUE(removed.isSuccess()) << removed.error().description();
  EXPECT_EQ(sortedIds("DBEvent", nullptr), std::vector<std::string>{"keep"});
}

// Visit lists of thousands of pairs (beyond SQLite's expression depth when chained, and at 20,000
// beyond its variable limit) select what the short lists select.
TEST_F(StoreQueriesTest, LongVisitListsSelectLikeShortOnes) {
  using Ids = std::vector<std::string>;
  // `count` visits of nobody, the first and the last replaced by `first` and `last`.
  const auto padded = [](int count, VisitId first, VisitId last) {
    std::vector<VisitId> list;
    // The filler shares numbers with real sessions: "absent-1" is paired with 1, just as A is in
    // A_1. Since no such visitor exists, only a filter that breaks up the pairs would let the
    // filler change the result.
    for (int i = 0; i < count; ++i) list.push_back(visit(("absent-" + std::to_string(i)).c_str(), i));
    // The real visits sit at both ends, so a list cut short or split wrongly would lose one of
    // them and change the result. `count` must be at least 2, or both would land in the same
    // place.
    list.front() = std::move(first);
    list.back() = std::move(last);
    return list;
  };
  // Declared outside the loop over the counts, so the six cases use six different stores, L0 to
  // L5.
  int n = 0;
  // Each visit carries a visitor and a number, so 20,000 visits mean 40,000 values.
  for (const int count : {5000, 20000}) {
    struct Row {
      Kind kind;
      bool remove;
      Ids expected;
    };
    // The expected rows are those of the short lists with the same two real visits, because the
    // filler matches no session.
    const Row rows[] = {
        {Kind::removeSessions(padded(count, visit("A", 1), visit("B", 2))), true, {"A_2", "A_3", "A_4", "B_3"}},
        {Kind::getAllSessions(padded(count, visit("A", 3), visit("B", 4))), false, {"A_1", "A_2", "A_4", "B_2", "B_3"}},
        {Kind::removeAllSessions(padded(count, visit("A", 3), visit("B", 4))), true, {"A_3"}},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(std::to_string(count) + " visits, case " + std::to_string(n));
      expectOnFreshSeed("L" + std::to_string(n++), row.kind, "DBSession", row.remove, row.expected);
    }
  }
}

TEST_F(StoreQueriesTest, AQuoteInAVisitorIdIsAValueNotSql) {
  seed();
  // Pasted into SQL between quotes, this visitor id would close the string and add a condition
  // that is true for every row. As a bound value it equals only this row's own id.
  insert({{"DBSession", "evil", {{"visitorId", Value("x' OR '1'='1")}, {"sessionId", Value("1")}}}});
  const auto q = query(Kind::removeSessions({visit("x' OR '1'='1", 1)}));
  ASSERT_TRUE(client()->deleteEntities("DBSession", q).isSuccess());
  // Just the added session is gone; had the text acted as SQL, the six seeded sessions would be
  // affected too.
  EXPECT_EQ(sortedIds("DBSession", nullptr), (std::vector<std::string>{"A_1", "A_2", "A_3", "A_4", "B_2", "B_3"}));
}

TEST_F(StoreQueriesTest, AForeignKindIsRefusedAndQueriesAreStable) {
  // Derives from the general query type but is not the kind the factory understands, so it
  // compiles as an argument and is refused only at run time.
  struct OtherKind : DBQueryType {};
  try {
    factory_.makeQuery(OtherKind());
    // Reached only if `makeQuery` returns, so a missing exception fails the test.
    FAIL() << "no error";
  } catch (const ReplayError& error) {
    EXPECT_EQ(error.description(), "The DBQueryType must be CoreDataQueryType");
    EXPECT_TRUE(error.is("CoreDataQueryError", 0));
  }
  const auto a = std::dynamic_pointer_cast<CoreDataQuery>(query(Kind::removeSessions({visit("A", 1)})));
  const auto b = std::dynamic_pointer_cast<CoreDataQuery>(query(Kind::removeSessions({visit("A", 1)})));
  ASSERT_TRUE(a && b);
  // The pointers are dereferenced because two separate calls make two objects; what has to be
  // equal is their content.
  EXPECT_EQ(*a, *b);
  // No filters and no order: every row, and no sort descriptors at all.
  const CoreDataQuery empty;
  // The absence of an order shows as no value and not as an empty list, while the absence of
  // filters still gives a predicate, one that is true for every row.
  EXPECT_FALSE(empty.sortDescriptors().has_value());
  EXPECT_EQ(empty.predicate()->kind(), platform::NSPredicate::Kind::truePredicate);
}

}  // namespace
}  // namespace qvx::replay::store_test

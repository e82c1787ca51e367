/*
 * Runs fetch requests against a Core Data style store and checks which rows come back. The fixture
 * saves four sessions and four events, the events hung on two of the sessions, and the tests
 * select among them by entity, predicate, sort order and limit, or add many rows or terms to pass
 * SQLite's limits. Results are compared as sorted identifiers, or as object pointers where order
 * or identity is the point. Unknown names and malformed formats must raise an exception, not
 * answer an empty list.
 */
#include <cmath>

#include "tests/platform/coredata/store_fixture.h"

namespace platform::coredata_test {
namespace {

class FetchRequestTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    a1_ = session("A", "1");
    a2_ = session("A", "2");
    b2_ = session("B", "2");
    // Quotes and an OR inside the value must stay plain text: the cases below expect it to match
    // its own row and nothing else.
    hostile_ = session("x' OR '1'='1", "9");
    touch1_ = event("Touch", a1_, 10);
    touch1_->setValue(Value(3), "x");
    touch1_->setValue(Value(4.5), "y");
    // 0.1 has no exact binary form, so matching it later needs the same double back from the
    // store.
    touch1_->setValue(Value(0.1), "uiTouchTimestamp");
    touch2_ = event("Touch", a1_, 30);
    touch2_->setValue(Value(123456.789), "uiTouchTimestamp");
    plain_ = event("Event", a1_, 20);
    gesture_ = event("Gesture", b2_, 40);
    auto point = insert("Checkpoint");
    gesture_->addObject("checkpoints", point);
    save();
  }

  std::shared_ptr<NSManagedObject> event(const std::string& entity,
                                         const std::shared_ptr<NSManagedObject>& owner, double time) {
    auto row = insert(entity);
    // The identifier joins entity name and whole seconds, Touch at 10 giving Touch10, so two
    // events of one entity need different times.
    row->setValue(Value(entity + std::to_string(static_cast<int>(time))), "agentIdentifier");
    row->setValue(Value(Date::withTimeIntervalSinceReferenceDate(time)), "startTime");
    row->setValue(Value("tap"), "type");
    // Adding to the owner's events must also set the row's session, which the session.* predicates
    // below rely on.
    owner->addObject("events", row);
    return row;
  }

  static std::shared_ptr<const NSPredicate> where(std::string_view format, ValueArray arguments = {}) {
    return NSPredicate::predicateWithFormat(format, std::move(arguments));
  }

  std::shared_ptr<NSManagedObject> a1_, a2_, b2_, hostile_, touch1_, touch2_, plain_, gesture_;
};

std::vector<std::string> identifiers(const std::vector<std::shared_ptr<NSManagedObject>>& rows) {
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row->valueForKey("agentIdentifier").asString().value_or("?"));
  // Sorting makes the comparison independent of fetch order, so expected lists must be written in
  // sorted order too.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// A fetch of the root entity answers the rows of every sub-entity, each as its own class with its
// own keys; a fetch of a sub-entity answers only its rows.
TEST_F(FetchRequestTest, TheRootEntityAnswersSubEntityRowsInTheirOwnClasses) {
  auto rows = fetch("Event");
  ASSERT_EQ(rows.size(), 4u);
  int touches = 0;
  for (const auto& row : rows) {
    if (row->entity().name() != "Touch") continue;
    ++touches;
    EXPECT_TRUE(row->isKindOfClass(NSClassFromString("TTouch")));
    EXPECT_TRUE(row->isKindOfClass(NSClassFromString("TEvent")));
  }
  EXPECT_EQ(touches, 2);
  // One object per row: the context hands out the objects it already holds.
  EXPECT_NE(std::find(rows.begin(), rows.end(), touch1_), rows.end());
  EXPECT_EQ(touch1_->valueForKey("x"), Value(3));
  EXPECT_TRUE(touch1_->valueForKey("x").isInteger());
  EXPECT_EQ(touch1_->valueForKey("y"), Value(4.5));

  EXPECT_EQ(identifiers(fetch("Touch")), (std::vector<std::string>{"Touch10", "Touch30"}));
  EXPECT_EQ(identifiers(fetch("Gesture")), (std::vector<std::string>{"Gesture40"}));
  EXPECT_EQ(fetch("Event").size(), 4u);
}

// The predicate forms the replay queries use, as a table of cases over one fixture.
TEST_F(FetchRequestTest, PredicatesSelectExactlyTheirRows) {
  // The next double above 0.1 must not match, so numbers are compared without tolerance. Text that
  // reads wholly as a number does match: "0.1" selects Touch10, while "0.1x" and "nan" select
  // nothing.
  const double nextUp = std::nextafter(0.1, 1.0);
  struct Case {
    const char* entity;
    const char* format;
    ValueArray arguments;
    std::vector<std::string> expected;
  };
  // A row without a value counts as not in a list, so NOT uiTouchTimestamp IN {0.1} keeps Event20
  // and Gesture40, where plain SQL would yield NULL and drop them. An empty list selects nothing,
  // and its negation every session. A null argument selects rows that have no value, as for
  // screenshotId.
  const std::vector<Case> cases = {
      {"Session", "visitorId == %@", {Value("A")}, {"A_1", "A_2"}},
      {"Session", "visitorId == %@", {Value("x' OR '1'='1")}, {"x' OR '1'='1_9"}},
      {"Session", "visitorId IN %@", {Value::array({Value("x' OR '1'='1")})}, {"x' OR '1'='1_9"}},
      {"Session", "visitorId == %@", {Value("A' OR '1'='1")}, {}},
      {"Session", "visitorId IN %@", {Value::array()}, {}},
      {"Session", "NOT (visitorId IN %@)", {Value::array()}, {"A_1", "A_2", "B_2", "x' OR '1'='1_9"}},
      {"Session", "TRUEPREDICATE", {}, {"A_1", "A_2", "B_2", "x' OR '1'='1_9"}},
      {"Session", "(visitorId == %@ AND sessionId == %@) OR (visitorId == %@ AND sessionId == %@)",
       {Value("A"), Value("1"), Value("B"), Value("2")}, {"A_1", "B_2"}},
      {"Session", "NOT ((visitorId == %@ AND sessionId == %@) OR (visitorId == %@ AND sessionId == %@))",
       {Value("A"), Value("1"), Value("B"), Value("2")}, {"A_2", "x' OR '1'='1_9"}},
      {"Session", "visitorId != %@", {Value("A")}, {"B_2", "x' OR '1'='1_9"}},
      {"Event", "session.visitorId == %@ AND session.sessionId == %@", {Value("A"), Value("1")},
       {"Event20", "Touch10", "Touch30"}},
      {"Event", "session.visitorId == %@", {Value("B")}, {"Gesture40"}},
      {"Event", "session.visitorId == %@ AND startTime != %@ AND session.sessionId != %@",
       {Value("A"), Value(Date::withTimeIntervalSinceReferenceDate(20)), Value("2")}, {"Touch10", "Touch30"}},
      {"Event", "NOT (session.visitorId == %@ AND session.sessionId == %@)", {Value("A"), Value("1")},
       {"Gesture40"}},
      {"Event", "uiTouchTimestamp IN %@", {Value::array({Value(0.1), Value(123456.789)})}, {"Touch10", "Touch30"}},
      {"Event", "uiTouchTimestamp IN %@", {Value::array({Value("0.1"), Value("123456.789")})}, {"Touch10", "Touch30"}},
      {"Event", "uiTouchTimestamp IN %@", {Value::array({Value(nextUp), Value("abc"), Value("nan"), Value("0.1x")})}, {}},
      {"Event", "NOT uiTouchTimestamp IN %@", {Value::array({Value(0.1)})}, {"Event20", "Gesture40", "Touch30"}},
      {"Touch", "x == %@", {Value(3.0)}, {"Touch10"}},
      {"Event", "screenshotId == %@", {Value()}, {"Event20", "Gesture40", "Touch10", "Touch30"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(identifiers(fetch(c.entity, where(c.format, c.arguments))), c.expected)
        << c.entity << ": " << c.format;
  }
}

// Sorting, limits and the difference between absent and empty sort descriptors.
TEST_F(FetchRequestTest, SortAndLimitAreTheStores) {
  NSFetchRequest request("Event");
  request.predicate = where("session.visitorId == %@", {Value("A")});
  // Descending by start time: 30, 20, 10.
  request.sortDescriptors = std::vector<NSSortDescriptor>{{"startTime", false}};
  std::optional<NSError> error;
  auto rows = context_->executeFetchRequest(request, &error);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0], touch2_);
  EXPECT_EQ((*rows)[1], plain_);
  EXPECT_EQ((*rows)[2], touch1_);

  request.fetchLimit = 2;
  EXPECT_EQ(context_->executeFetchRequest(request, &error)->size(), 2u);
  // A limit of 0 means no limit, and an empty descriptor list still returns the three rows.
  request.fetchLimit = 0;
  request.sortDescriptors = std::vector<NSSortDescriptor>{};
  EXPECT_EQ(context_->executeFetchRequest(request, &error)->size(), 3u);
  // The matching events belong to session 1, so the first key ties and startTime decides: 10 comes
  // first.
  request.sortDescriptors = std::vector<NSSortDescriptor>{{"session.sessionId", true}, {"startTime", true}};
  EXPECT_EQ(context_->executeFetchRequest(request, &error)->front(), touch1_);
  EXPECT_EQ(fetch("Event", nullptr, 0).size(), 4u);
}

// Unknown entities and keys raise before anything runs; a key of one sub-entity is fine on the
// root and matches no row of the others.
TEST_F(FetchRequestTest, UnknownNamesRaise) {
  auto raises = [&](const std::string& entity, std::string_view format, ValueArray arguments) {
    NSFetchRequest request(entity);
    // The predicate is built outside tryCatch, so just an exception from the fetch counts; one
    // from parsing would escape.
    request.predicate = where(format, std::move(arguments));
    std::optional<NSError> error;
    auto caught = tryCatch([&] { context_->executeFetchRequest(request, &error); });
    return caught && caught->name() == NSInvalidArgumentException;
  };
  EXPECT_TRUE(raises("Nothing", "TRUEPREDICATE", {}));
  EXPECT_TRUE(raises("Session", "colour == %@", {Value(1)}));
  EXPECT_TRUE(raises("Touch", "checkpoints == %@", {Value(1)}));  // a to-many key
  EXPECT_TRUE(raises("Event", "session.colour == %@", {Value(1)}));
  // The path crosses the to-many key events, which raises even though the events have a type.
  EXPECT_TRUE(raises("Event", "session.events.type == %@", {Value(1)}));
  EXPECT_FALSE(raises("Event", "uiTouchTimestamp == %@", {Value(1)}));
  EXPECT_EQ(NSEntityDescription::entityForName("Nothing", *context_), nullptr);
  ASSERT_NE(NSEntityDescription::entityForName("Touch", *context_), nullptr);

  // These fail while the format is parsed, before any fetch: a missing operand, a dangling AND, an
  // open bracket, an operator that is not supported, and a literal that leaves the argument
  // unused.
  for (const char* format : {"visitorId ==", "visitorId == %@ AND", "(visitorId == %@", "visitorId < %@",
                             "visitorId == 'A'"}) {
    auto caught = tryCatch([&] { where(format, {Value("A")}); });
    ASSERT_TRUE(caught) << format;
    EXPECT_EQ(caught->name(), NSInvalidArgumentException);
  }
  // Arguments must match the placeholders in number, and IN needs an array.
  EXPECT_TRUE(tryCatch([&] { where("visitorId == %@", {Value("A"), Value("B")}); }));
  EXPECT_TRUE(tryCatch([&] { where("visitorId IN %@", {Value("A")}); }));
}

// A list longer than SQLite's variable limit goes through a temporary table.
TEST_F(FetchRequestTest, LongListsSelectEveryMember) {
  ValueArray ids;
  for (int i = 0; i < 40000; ++i) {
    auto row = insert("Event");
    const std::string id = "bulk-" + std::to_string(i);
    row->setValue(Value(id), "agentIdentifier");
    ids.emplace_back(id);
  }
  save();
  // One fixture row joins the list: 40000 + 1 rows come back, and deleting them takes Touch10 too,
  // so three events remain.
  ids.emplace_back("Touch10");
  auto rows = fetch("Event", where("agentIdentifier IN %@", {Value(ids)}));
  EXPECT_EQ(rows.size(), 40001u);
  for (const auto& row : rows) context_->deleteObject(row);
  save();
  EXPECT_EQ(identifiers(fetch("Event")), (std::vector<std::string>{"Event20", "Gesture40", "Touch30"}));
  EXPECT_EQ(fetch("Event", where("agentIdentifier IN %@", {Value(ids)})).size(), 0u);
}

// ORs of (visitorId, sessionId) pairs, as the replay store matches visits: a few are bound in the
// statement, thousands go through a temporary table (20,000 pairs are beyond SQLite's variable
// limit too); either way they select the same rows, alone or negated. A missing value matches a
// row without one; a number never matches a text.
TEST_F(FetchRequestTest, LongOrsOfPairsSelectExactlyTheirRows) {
  auto noText = session("C", "0");
  // Clearing the value after the insert leaves the identifier C_0 but no sessionId, for the null
  // pair below to match.
  noText->setValue(Value(), "sessionId");
  save();
  for (const int count : {8, 20000}) {
    SCOPED_TRACE(count);
    std::string format;
    ValueArray arguments;
    for (int i = 0; i < count; ++i) {
      format += i ? " OR (visitorId == %@ AND sessionId == %@)" : "(visitorId == %@ AND sessionId == %@)";
      // Pairs that matter are spread over the OR: for 8 they stand at 0, 4, 5 and 7, for 20000 at
      // 0, 10000, 10001 and 19999. The rest name visitors that no session has. A count too small
      // would make these positions fall together.
      if (i == 0) {
        arguments.insert(arguments.end(), {Value("A"), Value("1")});
      } else if (i == count / 2) {
        arguments.insert(arguments.end(), {Value("C"), Value()});
      } else if (i == count / 2 + 1) {
        // The number 2 against the text "2": A_2 must not match, so it turns up in the negation
        // below.
        arguments.insert(arguments.end(), {Value("A"), Value(2)});
      } else if (i == count - 1) {
        arguments.insert(arguments.end(), {Value("B"), Value("2")});
      } else {
        arguments.insert(arguments.end(), {Value("V" + std::to_string(i)), Value(std::to_string(i))});
      }
    }
    const auto pairs = where(format, arguments);
    EXPECT_EQ(identifiers(fetch("Session", pairs)), (std::vector<std::string>{"A_1", "B_2", "C_0"}));
    // The five sessions split 3 to 2, so the row without a sessionId is on one side only.
    EXPECT_EQ(identifiers(fetch("Session", NSPredicate::notPredicateWithSubpredicate(pairs))),
              (std::vector<std::string>{"A_2", "x' OR '1'='1_9"}));
  }
}

// An OR of thousands of terms of other shapes stays within SQLite's expression depth.
TEST_F(FetchRequestTest, LongOrsOfAnyShapeRun) {
  std::vector<std::shared_ptr<const NSPredicate>> terms;
  for (int i = 0; i < 3000; ++i) {
    // Alternating the key keeps the terms from being a plain list of values for one key.
    terms.push_back(NSPredicate::comparison(i % 2 ? "visitorId" : "sessionId", NSPredicate::Operator::equal,
                                            Value("none-" + std::to_string(i))));
  }
  // The one term that matches comes last, so it is lost if the OR is cut short.
  terms.push_back(NSPredicate::comparison("agentIdentifier", NSPredicate::Operator::equal, Value("A_2")));
  const auto any = NSPredicate::orPredicateWithSubpredicates(terms);
  EXPECT_EQ(identifiers(fetch("Session", any)), (std::vector<std::string>{"A_2"}));
  EXPECT_EQ(fetch("Session", NSPredicate::notPredicateWithSubpredicate(any)).size(), 3u);
}

}  // namespace
}  // namespace platform::coredata_test

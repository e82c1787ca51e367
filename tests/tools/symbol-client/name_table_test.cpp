// Name tables and the rules that turn line entries and symbols into records.
#include <gtest/gtest.h>

#include "platform/foundation/values/text.h"
#include "tests/tools/symbol-client/symbol_test_support.h"
#include "tools/symbol-client/Sources/qvx_symbol_records.h"

namespace qvx::symbols::test {
namespace {

using platform::Value;

class NameTableTest : public SymbolToolTest {};

// A reference is "offset+length" into one joined text, so "abc" is 0+3 and "de" starts right after
// it at 3+2. A repeated name gets its first reference back and adds no text; an empty name gives
// an empty reference.
TEST_F(NameTableTest, InternsEachNameOnceInOrderOfFirstUse) {
  QVXNameTable table;
  table.reset();
  EXPECT_EQ(table.intern("abc", 5000), "0+3");
  EXPECT_EQ(table.intern("de", 5000), "3+2");
  EXPECT_EQ(table.intern("abc", 5000), "0+3");
  EXPECT_EQ(table.intern("", 5000), "");
  EXPECT_EQ(table.text(), "abcde");
  EXPECT_EQ(table.index(), 5u);
  // Sizes and offsets count scalars: the emoji is one.
  EXPECT_EQ(table.intern("a\xF0\x9F\x98\x80" "b", 5000), "5+3");
  // 5 + 3 = 8. Counted in bytes, the name before would take 6 and put this one at 11.
  EXPECT_EQ(table.intern("z", 5000), "8+1");
  // A reset has to drop the remembered names along with the text, or "de" would still come back as
  // 3+2.
  table.reset();
  EXPECT_EQ(table.intern("de", 5000), "0+2");
  EXPECT_EQ(table.text(), "de");
}

// The limit counts UTF-16 units, while references count scalars, and the suffix has to fit within
// the limit. For 6000 units at limit 5000 the suffix takes 28, so 4972 units stay and 6000 - 4972
// = 1028 are reported as cut. A limit of 0 means no cut.
TEST_F(NameTableTest, LongNamesAreCutToTheLimit) {
  QVXDiagnostics::setLogLevelWithString("WARNING");
  const std::string suffix = " <truncated 1028 characters>";
  struct Case {
    std::string name;
    std::int64_t limit;
    std::string stored;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";
  const Case cases[] = {
      {std::string(5000, 'a'), 5000, std::string(5000, 'a')},
      {std::string(6000, 'a'), 5000, std::string(4972, 'a') + suffix},
      {std::string(6000, 'a'), 0, std::string(6000, 'a')},
      // The cut would fall inside the emoji (units 4972 and 4973): it stops before it.
      {std::string(4971, 'a') + emoji + std::string(1027, 'b'), 5000,
       std::string(4971, 'a') + " <truncated 1029 characters>"},
      // No room for the suffix: that many units, no suffix.
      {std::string(40, 'a'), 10, std::string(10, 'a')},
  };
  for (const auto& c : cases) {
    QVXNameTable table;
    table.reset();
    table.intern(c.name, c.limit);
    EXPECT_EQ(table.text(), c.stored) << c.name.size() << " at " << c.limit;
    EXPECT_LE(platform::utf16Length(table.text()), c.limit > 0 ? static_cast<std::size_t>(c.limit) : SIZE_MAX);
  }
  const auto lines = messages();
  // The first case sits exactly at its limit and logs nothing, so the first two messages belong to
  // the second case.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "Demangled symbol name of length 6000 exceeds maximum length of 5000. The symbol will be "
            "truncated and not be included in full length. This behavior can be overridden by using "
            "the maxSymbolSize parameter.");
  EXPECT_EQ(lines[1], "Truncated to: " + std::string(4972, 'a') + suffix);

  // Two long names alike after the cut share one reference.
  QVXNameTable table;
  table.reset();
  EXPECT_EQ(table.intern(std::string(6000, 'a'), 5000), table.intern(std::string(5999, 'a') + "b", 5000));
}

TEST_F(NameTableTest, IllFormedTextIsRepairedBeforeInterning) {
  QVXNameTable table;
  table.reset();
  // The literal is split because the hex escape would otherwise take in the "b" as another digit.
  // The bad byte becomes U+FFFD, which is one scalar, hence the length of 3.
  EXPECT_EQ(table.intern("a\xFF" "b", 0), "0+3");
  EXPECT_EQ(table.text(), "a\xEF\xBF\xBD" "b");
  // A different bad byte is repaired to the same text, so the lookup must use the repaired name.
  EXPECT_EQ(table.intern("a\xFE" "b", 0), "0+3");
}

// A baseline that yields a record as it stands; the cases copy it and change the fields their rule
// looks at.
QVXLineEntryFacts entry() {
  QVXLineEntryFacts facts;
  facts.start = 0x100004000;
  facts.end = 0x100004008;
  facts.line = 7;
  facts.fileName = "main.swift";
  facts.symbolName = "foo()";
  facts.functionName = "foo()";
  return facts;
}

TEST_F(NameTableTest, LineEntryRules) {
  struct Case {
    const char* what;
    QVXLineEntryFacts facts;
    QVXRecordOptions options;
    std::optional<std::string> name;  // nothing: dropped
    std::uint32_t line = 7;
    std::string extra;
  };
  std::vector<Case> cases;
  // Each call copies the facts into its case, so a block can go on changing the same object for
  // its next case.
  auto add = [&](const char* what, const QVXLineEntryFacts& facts, QVXRecordOptions options,
                 std::optional<std::string> name, std::uint32_t line = 7, std::string extra = "") {
    cases.push_back({what, facts, options, std::move(name), line, std::move(extra)});
  };
  add("plain", entry(), {}, "foo()");
  {
    auto f = entry();
    f.start = f.end = 0;
    add("zero addresses", f, {}, std::nullopt);
  }
  {
    auto f = entry();
    f.fileName.clear();
    add("no file", f, {}, std::nullopt);
  }
  {
    auto f = entry();
    f.functionName.clear();
    f.symbolName.clear();
    add("no names", f, {}, std::nullopt);
    f.functionMangledName = "$s4main3fooyyF";
    add("mangled only, off", f, {}, std::nullopt);
    // The first option keeps an entry that has just a mangled name; its name reference is then
    // empty.
    add("mangled only, on", f, QVXRecordOptions{true, false, 0}, "");
  }
  {
    auto f = entry();
    f.fileName = "<compiler-generated>";
    f.symbolName = "@objc foo()";
    // The symbol name is used here because the file is compiler-generated and the text after
    // "@objc " equals the function name. The next two cases break one condition each and fall back
    // to the function name.
    add("objc thunk", f, {}, "@objc foo()");
    f.symbolName = "@objc bar()";
    add("thunk of another function", f, {}, "foo()");
    f.symbolName = "@objc foo()";
    f.fileName = "main.swift";
    add("thunk outside generated code", f, {}, "foo()");
  }
  {
    auto f = entry();
    f.inlined = true;
    f.line = 0;
    f.callSiteLine = 42;
    f.symbolName = "outer()";
    f.inlinedName = "inner()";
    add("inlined, no extra info", f, {}, "outer()", 42);
    add("inlined, extra info", f, QVXRecordOptions{false, true, 0}, "outer()", 42, "inner()");
    f.line = 9;
    add("inlined with its own line", f, {}, "outer()", 9);
  }
  for (const auto& c : cases) {
    // Fresh tables make each stored text start at offset 0, which the "0+size" checks below rely
    // on.
    QVXNameTables tables;
    tables.reset();
    const auto record = makeLineRecord(c.facts, c.options, tables);
    ASSERT_EQ(record.has_value(), c.name.has_value()) << c.what;
    if (!record) {
      // A dropped entry must leave no text behind, so the rules have to decide before a name is
      // interned.
      EXPECT_EQ(tables.files.text() + tables.symbols.text() + tables.extras.text(), "") << c.what;
      continue;
    }
    EXPECT_EQ(tables.symbols.text(), *c.name) << c.what;
    EXPECT_EQ((*record)["nm"], Value(c.name->empty() ? "" : "0+" + std::to_string(c.name->size())))
        << c.what;
    EXPECT_EQ((*record)["ln"], Value(c.line)) << c.what;
    EXPECT_EQ(tables.extras.text(), c.extra) << c.what;
    EXPECT_EQ((*record)["fnm"], Value("0+" + std::to_string(c.facts.fileName.size()))) << c.what;
  }
}

TEST_F(NameTableTest, CodeSymbolRulesAndSignedSorting) {
  QVXNameTables tables;
  tables.reset();
  EXPECT_FALSE(makeCodeSymbolRecord(0, 0, "f", "", {}, tables));
  EXPECT_FALSE(makeCodeSymbolRecord(16, 32, "", "_f", {}, tables));
  EXPECT_TRUE(makeCodeSymbolRecord(16, 32, "", "_f", QVXRecordOptions{true, false, 0}, tables));
  const auto a = makeCodeSymbolRecord(0x2000, 0x2010, "a", "", {}, tables);
  const auto b = makeCodeSymbolRecord(0x1000, 0x1010, "b", "", {}, tables);
  const auto c = makeCodeSymbolRecord(UINT64_MAX, 0x10, "c", "", {}, tables);
  const auto d = makeCodeSymbolRecord(0x1000, 0x1008, "d", "", {}, tables);
  const auto sorted = sortedSymbolsArray({*a, *b, *c, *d});
  std::string order;
  // A reference such as "2+1" parses up to the plus sign, and offset 2 picks out that record's
  // one-letter name.
  for (const Value& record : sorted) order += tables.symbols.text()[std::stoul(*record["nm"].stringPtr())];
  // All ones reads as -1; equal starts go by end.
  EXPECT_EQ(order, "cdba");
}

}  // namespace
}  // namespace qvx::symbols::test

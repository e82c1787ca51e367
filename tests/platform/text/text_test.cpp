/*
 * Exercises text handling by user-perceived characters, and regular expressions over UTF-8 text.
 * The character tests compare counting, prefixing and walking on the same kinds of input, since
 * the three must agree on where a cluster ends, also around CR LF and ill-formed bytes. The
 * expression tests cover whole matches, searches with groups, a quick containment check measured
 * against a full search, compile errors, and copies used on several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/text/characters.h"
#include "platform/text/regular_expression.h"

namespace platform {
namespace {

// "e" + combining acute, a flag (two regional indicators), a family (ZWJ sequence), euro sign.
const std::string kCombining = "e\xcc\x81";
const std::string kFlag = "\xf0\x9f\x87\xa6\xf0\x9f\x87\xb9";
const std::string kFamily = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";
const std::string kEuro = "\xe2\x82\xac";

TEST(CharactersTest, CountsAndPrefixesWholeClusters) {
  // Seven characters: "a", the accented e, the flag, the family, the euro sign, CR LF as one, and
  // "z".
  const std::string text = "a" + kCombining + kFlag + kFamily + kEuro + "\r\n" + "z";
  struct Case {
    std::size_t max;
    std::string want;
  };
  // The limit counts clusters, not bytes or code points: a limit of 2 keeps four bytes, "a" plus
  // the three of the accented e. A limit of 6 must take both CR and LF, and one beyond the end
  // gives the whole text.
  const Case cases[] = {
      {0, ""},
      {1, "a"},
      {2, "a" + kCombining},
      {3, "a" + kCombining + kFlag},
      {4, "a" + kCombining + kFlag + kFamily},
      {6, "a" + kCombining + kFlag + kFamily + kEuro + "\r\n"},
      {100, text},
  };
  for (const Case& c : cases) EXPECT_EQ(characterPrefix(text, c.max), c.want) << c.max;
  EXPECT_EQ(characterCount(text), 7u);
  EXPECT_EQ(characterCount(""), 0u);
  // The six are a, b, CR LF, c, d and the lone CR at the end, which counts by itself.
  EXPECT_EQ(characterCount("ab\r\ncd\r"), 6u) << "ASCII: CR LF is one character";
  EXPECT_EQ(characterPrefix("ab\r\ncd", 3), "ab\r\n");
}

TEST(CharactersTest, IllFormedBytesNeverBreakAWalk) {
  // Two bytes that can't occur in UTF-8, then a euro sign cut after two of its three bytes, then a
  // plain letter.
  const std::string text = "a\xff\xfe" + kEuro.substr(0, 2) + "b";
  const std::size_t count = characterCount(text);
  // Only a lower bound is checked, so the test doesn't fix how many characters the bad bytes make.
  // The next check ties the prefix to whatever count came out: taking that many characters must
  // give back the text byte for byte.
  EXPECT_GE(count, 3u);
  EXPECT_EQ(characterPrefix(text, count), text);
  EXPECT_EQ(characterPrefix(text, 1), "a");
}

// Each character as the walk hands it out.
std::vector<std::string> walkedCharacters(std::string_view text) {
  std::vector<std::string> out;
  forEachCharacter(text, [&](std::string_view c) { out.emplace_back(c); });
  return out;
}

TEST(CharactersTest, WalkHandsOutEachClusterAsItsBytes) {
  using List = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string text;
    List want;
  };
  // Some literals are split in two because a hex escape takes as many hex digits as follow it:
  // "\xff" joined to "b" would be read as one longer escape.
  const Case cases[] = {
      {"empty", "", {}},
      {"ASCII with CR LF", "a\r\nb\r", {"a", "\r\n", "b", "\r"}},
      {"clusters", "a" + kCombining + kFlag + kFamily + kEuro, {"a", kCombining, kFlag, kFamily, kEuro}},
      {"combining mark on a hyphen", "-\xcc\x81x", {"-\xcc\x81", "x"}},
      {"ill-formed bytes stay in place", "a\xff" "b", {"a", "\xff", "b"}},
  };
  for (const Case& c : cases) {
    const List got = walkedCharacters(c.text);
    EXPECT_EQ(got, c.want) << c.name;
    // The walk and the count must find the same boundaries.
    EXPECT_EQ(got.size(), characterCount(c.text)) << c.name;
    std::string joined;
    for (const auto& piece : got) joined += piece;
    // Joining the pieces restores the input, so the walk neither drops nor replaces a byte, not
    // even an ill-formed one.
    EXPECT_EQ(joined, c.text) << c.name;
  }
}

TEST(CharactersTest, WalksNestOnOneThread) {
  // A visitor that walks another text must not disturb the walk that calls it.
  const std::string outer = kFamily + "x" + kCombining;
  std::vector<std::string> seen;
  std::vector<std::size_t> innerCounts;
  // The visitor starts two further walks while the outer one is still in progress, so state shared
  // between walks on this thread would show up as wrong pieces in the outer result.
  forEachCharacter(outer, [&](std::string_view c) {
    seen.emplace_back(c);
    innerCounts.push_back(characterCount(kFlag + kFlag + kCombining));
    forEachCharacter(kEuro + kFamily, [](std::string_view) {});
  });
  EXPECT_EQ(seen, (std::vector<std::string>{kFamily, "x", kCombining}));
  // Flag, flag and a flagless accented e make 3, counted once for each of the three outer
  // characters.
  EXPECT_EQ(innerCounts, (std::vector<std::size_t>{3, 3, 3}));
  EXPECT_EQ(characterPrefix(outer, 2), kFamily + "x");
}

TEST(CharactersTest, NFCComposesCanonicallyEquivalentForms) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // The combining pair e + U+0301 becomes the single U+00E9, and the Greek question mark U+037E
  // becomes an ordinary semicolon. Where no composed form exists, as for a hyphen with an acute,
  // the two code points stay apart.
  const Case cases[] = {
      {"ASCII unchanged", "plain -_", "plain -_"},
      {"e + acute composes", kCombining, "\xc3\xa9"},
      {"precomposed stays", "\xc3\xa9", "\xc3\xa9"},
      {"Greek question mark is a semicolon", "\xcd\xbe", ";"},
      {"hyphen + acute has no composition", "-\xcc\x81", "-\xcc\x81"},
      {"yen ideograph stays", "\xe5\x86\x86", "\xe5\x86\x86"},
      {"family unchanged", kFamily, kFamily},
      {"ill-formed bytes pass as they are", "a\xff", "a\xff"},
  };
  for (const Case& c : cases) EXPECT_EQ(nfcNormalized(c.text), c.want) << c.name;
}

TEST(RegularExpressionTest, MatchesTheWholeText) {
  // A first run of letters and digits, then parts led by a dot or an underscore. A part after a
  // dot must start with a letter, so ".1a" fails, while one after an underscore may start with a
  // digit.
  const auto key = RegularExpression::compile(
      "^[a-zA-Z0-9]+(?:\\.[a-zA-Z][a-zA-Z0-9]*|_[a-zA-Z0-9]+)*$");
  ASSERT_TRUE(key.has_value());
  struct Case {
    std::string text;
    bool matches;
  };
  const Case cases[] = {
      {"event_properties.my_key2", true},
      {"a", true},
      {"event_properties.a\n", false},  // a search would let "$" take the line feed
      {"event_properties.my-key", false},
      {"event_properties.1a", false},
      {"a..b", false},
      {"_a", false},
      {"", false},
      {"caf\xc3\xa9", false},
      {"a\xff", false},
  };
  for (const Case& c : cases) EXPECT_EQ(key->matchesWhole(c.text), c.matches) << c.text;
  EXPECT_FALSE(RegularExpression::compile("abc")->matchesWhole("xabcx")) << "whole, not a search";
}

TEST(RegularExpressionTest, SearchesGiveEachMatchWithItsGroups) {
  // The second group is optional, which lets the test tell a group that took no part in the match
  // from one that did.
  const auto expression = RegularExpression::compileCaseInsensitive("uuid:\\s(\\w+)(-x)?");
  ASSERT_TRUE(expression);
  const auto matches = expression->allMatches("UUID: ab12 and uuid: \xC3\xA9" "cd-x end");
  ASSERT_EQ(matches.size(), 2u);
  // The whole match comes first, then the groups in order. A group that took no part is nullopt,
  // not an empty string.
  EXPECT_EQ(matches[0], (RegularExpression::Match{"UUID: ab12", "ab12", std::nullopt}));
  // The accented letter is matched by "\w", so word characters reach beyond ASCII, and the text
  // comes back in its original case.
  EXPECT_EQ(matches[1], (RegularExpression::Match{"uuid: \xC3\xA9" "cd-x", "\xC3\xA9" "cd", "-x"}));
  EXPECT_TRUE(expression->allMatches("nothing").empty());
  EXPECT_TRUE(RegularExpression::compile("uuid")->allMatches("UUID").empty());
  EXPECT_EQ(expression->numberOfMatches("UUID: ab12 and uuid: \xC3\xA9" "cd-x end"), 2u);
  EXPECT_EQ(expression->numberOfMatches("nothing"), 0u);
}

// The quick answer (a literal every match holds, looked for before the matcher runs) must agree
// with a full search for every pattern, whatever syntax keeps the literal from being required.
TEST(RegularExpressionTest, ContainsMatchAgreesWithASearch) {
  struct Case {
    const char* pattern;
    const char* text;
    bool want;
  };
  // The expected value holds for matching without regard to case. In "abc?d" the c may be absent,
  // so requiring the literal "abc" would wrongly reject "abd"; alternations, classes, inline flags
  // and comments set similar traps. "(?-i)Shop" turns case back on inside the pattern, so "shop"
  // doesn't match even here.
  const Case cases[] = {
      {"tracker0\\.example\\.(com|net)/v[0-9]+", "https://TRACKER0.example.NET/v2/p", true},
      {"tracker0\\.example\\.(com|net)/v[0-9]+", "https://tracker0.example.org/v2/p", false},
      {"tracker0\\.example\\.(com|net)/v[0-9]+", "https://api.shop.example.com/v2", false},
      {"analytics\\.example\\.com", "https://ANALYTICS.Example.com/x", true},
      {"analytics\\.example\\.com", "https://analytics-example.com/x", false},
      {"abc|xyz", "-xyz-", true},
      {"ab(c|x)yz|q", "q", true},
      {"abc?d", "abd", true},
      {"abc*d", "abd", true},
      {"abc+d", "abcccd", true},
      {"abc{0}d", "abd", true},
      {"abc{0,2}?d", "abd", true},
      {"a\\.b", "a.b", true},
      {"a\\.b", "axb", false},
      {"a\\.?b", "ab", true},
      {"x(ab)?y", "xy", true},
      {"[|]shop", "|SHOP", true},
      {"[^]a]x", "bx", true},
      {"[[a-z]&&[^b]]x", "cx", true},
      {"\\Qa|b\\E", "A|B", true},
      {"(?-i)Shop", "shop", false},
      {"(?x) s h o p", "shop", true},
      {"(?#c|d)shop", "shop", true},
      {"\\bshop\\b", "shops", false},
      {"\\bshop\\b", "a shop", true},
      {"ab\\d+c", "ab12c", true},
      {"\\x41b", "ab", true},
      {"\\u0041b", "Ab", true},
      {"^shop", "shop/x", true},
      {"^shop", "x/shop", false},
      {"shop$", "x/shop", true},
      {"a*", "", true},
      {"kelvin", "\xE2\x84\xAA" "elvin", true},  // KELVIN SIGN folds to "k"
      {"stop", "\xC5\xBFtop", true},              // LONG S folds to "s"
      {"caf\xC3\xA9", "CAF\xC3\x89", true},
      {"ab", "a\xFF" "b", false},
      {"kelvin", "https://x.example/\xE2\x84\xAA" "elvin", true},  // beyond ASCII mid-text
      {"shop", "abcdefghi\xC5\xBFhop", true},                       // beyond ASCII at the end
      {"example", "https://EXAMPLE", true},
      {"example", "EXAMPL", false},
      {"aab", "AAAB", true},
      {"aab", "aaxab", false},
  };
  for (const Case& c : cases) {
    for (const bool ignoreCase : {true, false}) {
      const auto expression = ignoreCase ? RegularExpression::compileCaseInsensitive(c.pattern)
                                         : RegularExpression::compile(c.pattern);
      ASSERT_TRUE(expression) << c.pattern;
      // The full search is the reference that the quick check is held to.
      const bool searched = expression->numberOfMatches(c.text) > 0;
      // The table has no expected value for case-sensitive matching, so that pass only compares
      // the two methods with each other.
      if (ignoreCase) {
        EXPECT_EQ(searched, c.want) << c.pattern << " in " << c.text;
      }
      EXPECT_EQ(expression->containsMatch(c.text), searched)
          << c.pattern << " in " << c.text << (ignoreCase ? " ignoring case" : "");
    }
  }
  const auto shop = RegularExpression::compileCaseInsensitive("shop\\.example");
  const std::string longText = "https://x/" + std::string(2000, 'a') + "/SHOP.example";
  EXPECT_TRUE(shop->containsMatch(longText));
  // Without its last letter the text ends in "/SHOP.exampl", which must not match however long the
  // part before it is.
  EXPECT_FALSE(shop->containsMatch(longText.substr(0, longText.size() - 1)));
}

TEST(RegularExpressionTest, ABadPatternGivesItsReason) {
  std::string error;
  EXPECT_FALSE(RegularExpression::compile("(a", &error).has_value());
  // ICU's names for regular expression errors start with this prefix, so the reason is ICU's own
  // and not just a non-empty string.
  EXPECT_NE(error.find("U_REGEX"), std::string::npos) << error;
}

TEST(RegularExpressionTest, SharedAcrossThreadsAndOutlivedByThem) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  {
    const auto digits = RegularExpression::compile("[0-9]+");
    for (int t = 0; t < 4; ++t) {
      // Each thread holds its own copy of the expression, which keeps it usable after the
      // enclosing block has destroyed the original, possibly while the threads still run.
      threads.emplace_back([copy = *digits, &wrong, t] {
        for (int i = 0; i < 2000; ++i) {
          // Mixes matching and non-matching texts, shifted per thread: for t = 1, i = 2 gives 3 %
          // 3 = 0, so the text is "x2" and must not match, while i = 3 gives "3", which must.
          const bool want = (i + t) % 3 != 0;
          const std::string text = want ? std::to_string(i) : "x" + std::to_string(i);
          if (copy.matchesWhole(text) != want) ++wrong;
        }
      });
    }
  }
  // Joining first makes the count below final.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // A thread's matcher of an expression that is gone is dropped, and a new one works.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(RegularExpression::compile("x")->matchesWhole("x"));
}

}  // namespace
}  // namespace platform

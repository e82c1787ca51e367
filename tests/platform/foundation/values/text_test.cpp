#include "platform/foundation/values/text.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include <set>

#include "platform/foundation/values/uuid.h"

namespace platform {
namespace {

// U+1F600 (4 bytes, 2 units), "e" + U+0301 combining acute (1 + 2 bytes, 2 units), "é" (2 bytes),
// U+20AC euro (3 bytes).
const std::string kEmoji = "\xf0\x9f\x98\x80";
const std::string kCombining = "e\xcc\x81";
const std::string kText = "a" + kEmoji + kCombining + "\xc3\xa9" + "\xe2\x82\xac";

TEST(TextTest, Utf16Length) {
  EXPECT_EQ(utf16Length(""), 0u);
  EXPECT_EQ(utf16Length("abc"), 3u);
  EXPECT_EQ(utf16Length(kEmoji), 2u);
  EXPECT_EQ(utf16Length(kCombining), 2u);
  EXPECT_EQ(utf16Length(kText), 1u + 2u + 2u + 1u + 1u);
  EXPECT_EQ(utf16Length("\xff"
                        "a\xf0\x9f"),
            4u)
      << "malformed bytes count one unit each";
}

TEST(TextTest, Utf16PrefixNeverSplitsACharacter) {
  struct Case {
    std::size_t units;
    std::string want;
  };
  const Case cases[] = {
      {0, ""},
      {1, "a"},
      {2, "a"},  // the emoji needs two units: left out whole
      {3, "a" + kEmoji},
      {4, "a" + kEmoji + "e"},  // the combining mark is a character of its own
      {5, "a" + kEmoji + kCombining},
      {7, kText},
      {100, kText},
  };
  for (const Case& c : cases) {
    const std::string got = utf16Prefix(kText, c.units);
    EXPECT_EQ(got, c.want) << c.units;
    EXPECT_LE(utf16Length(got), c.units);
  }
}

TEST(TextTest, UppercasedAsciiOnly) {
  EXPECT_EQ(uppercasedASCII("abc-xyz_09 \xc3\xa9"), "ABC-XYZ_09 \xc3\xa9");
  EXPECT_EQ(lowercasedASCII("ABC-XYZ_09 \xc3\x89"), "abc-xyz_09 \xc3\x89");
}

TEST(TextTest, LastPathComponent) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"/src/Quorvane/boot/agent.cpp", "agent.cpp"},
      {"/src/Quorvane/boot/", "boot"},
      {"agent.cpp", "agent.cpp"},
      {"/", "/"},
      {"///", "/"},
      {"", ""}};
  for (const auto& [path, last] : rows) EXPECT_EQ(lastPathComponent(path), last) << path;
}

TEST(UUIDTest, UpperCaseGroupsAndFresh) {
  std::set<std::string> seen;
  // More than one page of random bytes.
  for (int i = 0; i < 600; ++i) {
    const std::string id = makeUUIDString();
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t k = 0; k < id.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(id[k], '-');
      } else {
        EXPECT_TRUE((id[k] >= '0' && id[k] <= '9') || (id[k] >= 'A' && id[k] <= 'F')) << id;
      }
    }
    EXPECT_EQ(id[14], '4');
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 600u);
}

// A forked child draws bytes of its own, not the rest of its parent's page.
TEST(UUIDTest, AForkedChildMakesOtherIdentifiersThanItsParent) {
  (void)makeUUIDString();
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string id = makeUUIDString();
    const ssize_t written = write(pipeEnds[1], id.data(), id.size());
    _exit(written == static_cast<ssize_t>(id.size()) ? 0 : 1);
  }
  close(pipeEnds[1]);
  const std::string mine = makeUUIDString();
  std::string theirs(36, '\0');
  ASSERT_EQ(read(pipeEnds[0], theirs.data(), theirs.size()), 36);
  close(pipeEnds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_NE(mine, theirs);
}

TEST(TextTest, RepairedUTF8ReplacesEachBadByte) {
  EXPECT_EQ(repairedUTF8(kText), kText);
  EXPECT_EQ(repairedUTF8("a\xff" "b\xe2\x82"), "a\xef\xbf\xbd" "b\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_TRUE(isValidUTF8(repairedUTF8("\xc0\x80\xed\xa0\x80")));
}

// A bad byte or a well-formed sequence at every place of a text longer than one machine word.
TEST(TextTest, ValidUTF8SeesEveryByteOfALongText) {
  const std::string ascii(19, 'k');
  for (std::size_t length = 0; length <= ascii.size(); ++length) {
    EXPECT_TRUE(isValidUTF8(std::string_view(ascii).substr(0, length))) << length;
  }
  for (std::size_t at = 0; at < ascii.size(); ++at) {
    std::string bad = ascii;
    bad[at] = '\xff';
    EXPECT_FALSE(isValidUTF8(bad)) << at;
    std::string cut = ascii;
    cut.replace(at, 1, "\xe2\x82");  // a sequence that lacks its last byte
    EXPECT_FALSE(isValidUTF8(cut)) << at;
    std::string euro = ascii;
    euro.replace(at, 1, "\xe2\x82\xac");
    EXPECT_TRUE(isValidUTF8(euro)) << at;
  }
}

}  // namespace
}  // namespace platform

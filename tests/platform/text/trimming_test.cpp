#include "platform/text/trimming.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(TrimmingTest, BlanksAndLineBreaksGoTogetherFromBothEnds) {
  const struct {
    std::string in, both, newlinesOnly;
  } cases[] = {
      {" \nsyms", "syms", " \nsyms"},
      {"\r\n\t syms \t\n", "syms", "\t syms \t"},
      {"\u00a0\u2028a b\u3000\u0085", "a b", "\u00a0\u2028a b\u3000"},
      {"\u2029\u000b\fa\u2029", "a", "a"},
      {"\u200b a", "\u200b a", "\u200b a"},  // zero width space has no White_Space property
      {" \t ", "", " \t "},
      {"", "", ""},
      {" \xff ", "\xff", " \xff "},  // a bad byte is kept and stops the trim
      {"\xe2\x80 ", "\xe2\x80", "\xe2\x80 "},  // so is a cut sequence at the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimmingWhitespaceAndNewlines(c.in), c.both) << c.in;
    EXPECT_EQ(trimmingNewlines(c.in), c.newlinesOnly) << c.in;
  }
}

}  // namespace
}  // namespace platform

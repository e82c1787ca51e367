/*
 * Checks the typed format() family and TextAppender, which build text from printf-like conversions
 * plus "%@" for values that describe themselves. Sample types cover the ways a type can be
 * printable. A table then fixes exact results, a sweep compares numbers with snprintf, and another
 * test lists the calls that have to throw FormatError. The last test feeds one random sequence of
 * pieces to an appender and to plain concatenation and compares the two texts at the end, after
 * finish().
 */
#include "platform/foundation/values/format.h"
#include "platform/foundation/values/text_appender.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>

namespace sample {

// A type made printable by a free function beside it.
struct Session {
  int id;
};
// Sits in the namespace of Session so that argument-dependent lookup finds it from code in another
// namespace.
std::string describe(const Session& s) {
  return "<Session " + std::to_string(s.id) + ">";
}

// A type printable through its member.
class Record {
 public:
  std::string description() const { return "record"; }
};

// A type that also writes its description onto a text: "%@" takes that path, whose text must be
// the one description() gives, after what the text already holds.
class Appended {
 public:
  std::string description() const { return "<appended " + std::to_string(id) + ">"; }
  // Appends with += because the text already holds the pieces before this conversion; assigning
  // would drop them.
  void describeInto(std::string& out) const { out += description(); }
  // With one digit the description is 12 characters long, so in the table below a width of 12 adds
  // nothing and a width of 14 adds two blanks, on the left or, with '-', on the right.
  int id = 4;
};

}  // namespace sample

namespace platform {
namespace {

TEST(FormatTest, ConversionTable) {
  // Larger than 32 bits on purpose: 1234567890123 less 287 times 2^32 is 1912276171, the value
  // "%d" is expected to print after the cut to int. In the same way "%hhd" turns 200 into -56 and
  // "%hd" turns 70000 into 4464.
  const std::int64_t big = 1234567890123;
  const std::uint64_t ubig = 18446744073709551615u;
  const std::ptrdiff_t diff = 7;
  const std::size_t count = 9;
  const std::string text = "std";
  // Null pointers of several kinds, plain and shared, print as "(null)" under "%s" and "%@"; none
  // of them may be followed.
  const char* nullText = nullptr;
  auto record = std::make_shared<sample::Record>();
  std::shared_ptr<sample::Record> noRecord;
  const sample::Session* noSession = nullptr;

  struct Case {
    std::string got;
    std::string want;
  };
  // The calls run while the table is being built, so a FormatError from one row ends the whole
  // test before a single row is compared.
  const Case cases[] = {
      {format("%d|%i|%u", -5, 6, 7u), "-5|6|7"},
      {format("%ld %lu %lld %llu", big, ubig, -big, ubig),
       "1234567890123 18446744073709551615 -1234567890123 18446744073709551615"},
      {format("%d", big), "1912276171"},  // as a C library: cut to int
      {format("%ul", 42u), "42l"},
      {format("%tu/%zu", diff, count), "7/9"},
      {format("%hhd %hd %o %x %lx %lX %+d", 200, 70000, 8, -1, ubig, 3054, 5),
       "-56 4464 10 ffffffff ffffffffffffffff BEE +5"},
      {format("%f %lf %.0f %3.3f %.04f", 1.5, 2.25, 2.5, 3.14159, 0.1),
       "1.500000 2.250000 2 3.142 0.1000"},
      {format("%5d|%-5d|%05d|%x|%X|%c", 42, 42, 42, 255, 255, 'A'), "   42|42   |00042|ff|FF|A"},
      {format("%s %s %s %.2s", "lit", text, nullText, "abcdef"), "lit std (null) ab"},
      {format("%@ %@ %@ %@", "lit", text, nullText, nullptr), "lit std (null) (null)"},
      {format("%@ %@ %@ %@", 12, -3, 2.5, true), "12 -3 2.5 1"},
      {format("%@", Value::dict({{"a", 1}, {"b", Value::array({"x", 2.5})}})),
       "{a = 1; b = (x, 2.5);}"},
      {format("%@", Value::array({})), "()"},
      {format("%@", Value("plain")), "plain"},
      {format("%@ %@", sample::Session{3}, sample::Record{}), "<Session 3> record"},
      {format("%@ %@ %@", record, noRecord, noSession), "record (null) (null)"},
      {format("%@", std::optional<int>()), "(null)"},
      {format("%@", Date(0)), "1970-01-01 00:00:00 +0000"},
      {format("a %@ b %@ c %@", sample::Appended{}, std::make_shared<sample::Appended>(),
              std::shared_ptr<sample::Appended>()),
       "a <appended 4> b <appended 4> c (null)"},
      {format("%@|%12@|%-12@|", sample::Appended{}, sample::Appended{}, sample::Appended{}),
       "<appended 4>|<appended 4>|<appended 4>|"},
      {format("[%14@][%-14@]", sample::Appended{}, sample::Appended{}),
       "[  <appended 4>][<appended 4>  ]"},
      {format("100%% %@", "done"), "100% done"},
      {format("%p", nullptr), "0x0"},
      {format("%6@|%-6@|", "ab", "cd"), "    ab|cd    |"},
      {format("no conversions"), "no conversions"},
      {format("%d", 1, "ignored extra"), "1"},
      {format("%@ %@ %@", ubig, -big, false), "18446744073709551615 -1234567890123 0"},
      // Appended to the text that is there.
      {[&] {
         std::string out = "pre:";
         // Formatting into a text that already holds "pre:" has to leave that prefix in place.
         formatInto(out, "%d/%@/%s/%p", -7, text, "c", nullptr);
         return out;
       }(),
       "pre:-7/std/c/0x0"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);

  int local = 0;
  const std::string p = format("%p", &local);
  EXPECT_EQ(p.substr(0, 2), "0x");
  // Reads the printed hexadecimal back as a number, so the check doesn't depend on how many digits
  // the address has.
  EXPECT_EQ(std::stoull(p.substr(2), nullptr, 16), reinterpret_cast<std::uintptr_t>(&local));
  // A shared_ptr prints the address of its object, the one get() returns.
  EXPECT_EQ(format("%p", record), format("%p", static_cast<const void*>(record.get())));
}

// Numbers print as the C library prints them, whichever way the text is made.
TEST(FormatTest, NumbersAsTheCLibraryPrintsThem) {
  // Produces the reference text. The value goes through C varargs unconverted, so its type has to
  // match the conversion; callers cast first where needed. The longest real in the sweep, the
  // largest double under "%.10f", takes 320 characters with 309 before the point, so 512 is
  // enough; a longer text would be cut by snprintf and the comparison would mislead.
  const auto c = [](const char* conversion, auto value) {
    char text[512];
    std::snprintf(text, sizeof text, conversion, value);
    return std::string(text);
  };
  // Picked for edges: signed zero, ties such as 0.5 and 2.5 that round to even under "%.0f", the
  // smallest and largest doubles, values that round up at the sixth decimal, and infinities and
  // NaNs, which a zero-padded width doesn't fill with zeros.
  const double reals[] = {0.0,
                          -0.0,
                          0.5,
                          1.5,
                          2.5,
                          -2.5,
                          0.125,
                          1.0 / 3,
                          2.0 / 3,
                          0.1,
                          1e-7,
                          -1e-300,
                          5e-324,
                          123456.789,
                          1e15 + 0.3,
                          9.9999995,
                          0.0000005,
                          1e22,
                          1.7976931348623157e308,
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN(),
                          -std::numeric_limits<double>::quiet_NaN()};
  const char* realConversions[] = {"%f",  "%lf",  "%.0f",  "%.2f",  "%.10f", "%e",    "%.3e",
                                   "%g",  "%.0g", "%.12g", "%8.3f", "%-9f",  "%+f",   "%#.0f",
                                   "%010.4f", "%.17g", "%E", "%G", "%F"};
  for (const double value : reals) {
    for (const char* conversion : realConversions) {
      EXPECT_EQ(format(conversion, value), c(conversion, value)) << conversion << " " << value;
    }
    // appendFixed has to match "%f" and keep the text it appends to.
    std::string appended = "x=";
    appendFixed(appended, value);
    EXPECT_EQ(appended, "x=" + c("%f", value)) << value;
  }
  // Includes both ends of the int range, the first value whose low 32 bits are all zero, and both
  // ends of long long, whose negation or narrowing is easy to get wrong.
  const long long integers[] = {0, 1, -1, 42, -42, 2147483647, -2147483648LL, 4294967296LL,
                                std::numeric_limits<long long>::max(),
                                std::numeric_limits<long long>::min()};
  for (const long long value : integers) {
    for (const char* conversion : {"%ld", "%lld", "%5ld", "%-5lld", "%+ld", "%.3ld"}) {
      EXPECT_EQ(format(conversion, value), c(conversion, value)) << conversion << " " << value;
    }
    for (const char* conversion : {"%lu", "%llu", "%zu", "%lx"}) {
      // The same bits seen as unsigned: -1 becomes 18446744073709551615, which exercises the
      // longest decimal text.
      const auto u = static_cast<unsigned long long>(value);
      EXPECT_EQ(format(conversion, u), c(conversion, u)) << conversion << " " << value;
    }
    const auto narrow = static_cast<int>(value);
    // format() receives the wide value and has to narrow it itself, while snprintf needs it
    // narrowed beforehand: 4294967296 prints as 0 on both sides.
    EXPECT_EQ(format("%d", value), c("%d", narrow)) << value;
    EXPECT_EQ(format("%u", value), c("%u", static_cast<unsigned int>(value))) << value;
  }
  // A text longer than the room kept on the stack.
  EXPECT_EQ(format("%300.2f", 1.25), c("%300.2f", 1.25));
  EXPECT_EQ(format("%.200f", 0.1), c("%.200f", 0.1));
}

TEST(FormatTest, MismatchesAndMalformedFormatsThrow) {
  auto raw = std::make_shared<int>(1);
  // Without its type the pointer has nothing to describe it, so "%@" refuses it, though "%p" would
  // take it.
  const void* opaque = raw.get();
  EXPECT_THROW(format("%d", "text"), FormatError);
  EXPECT_THROW(format("%d", 1.5), FormatError);
  EXPECT_THROW(format("%f", 1), FormatError);
  EXPECT_THROW(format("%s", 3), FormatError);
  // A Value prints through "%@" only, even when it holds a text.
  EXPECT_THROW(format("%s", Value("v")), FormatError);
  EXPECT_THROW(format("%p", 3), FormatError);
  EXPECT_THROW(format("%@", opaque), FormatError);
  // Too few arguments throw, whereas the conversion table shows that extra ones are ignored.
  EXPECT_THROW(format("%d %d", 1), FormatError);
  EXPECT_THROW(format("%@"), FormatError);
  // The format ends after the width, before a conversion letter. The next two are refused as
  // conversions: a width taken from an argument, and "%n", which in C writes through a pointer.
  EXPECT_THROW(format("%5", 1), FormatError);
  EXPECT_THROW(format("%*d", 1, 2), FormatError);
  EXPECT_THROW(format("%n", 1), FormatError);
  try {
    format("value %d here", "x");
    FAIL() << "no exception";
  } catch (const FormatError& e) {
    // The message has to contain the conversion that failed, so a caller can find it in a long
    // format.
    EXPECT_NE(std::string(e.what()).find("%d"), std::string::npos);
  }
}

// The appender writes what format() writes for the same pieces, wherever its buffer fills up:
// thousands of pieces of every kind (literals before them, texts short and longer than the
// buffer takes whole, the extremes of each integer type, reals that need the C library's long
// form, null and other addresses, and descriptions appended to the text in between).
TEST(FormatTest, TheAppenderWritesWhatFormatWrites) {
  // A fixed seed gives the same sequence of pieces on each run, so a failure can be repeated.
  std::mt19937 random(7);
  const std::string longText(700, 'L');
  const double reals[] = {0.0, -0.0, 1.5, -2.25, 1e300, -1e300, 123456789.125, 1e-9};
  const long long integers[] = {0, 7, 9, 10, -1, -9, 1234567,
                                std::numeric_limits<long long>::min(),
                                std::numeric_limits<long long>::max()};
  std::string appended = "start:";
  std::string expected = "start:";
  // The appender works on the string appended, and its buffer may still hold pieces not yet
  // written there. The string is therefore compared only after finish().
  TextAppender out(appended);
  for (int i = 0; i < 3000; ++i) {
    switch (random() % 8) {
      case 0:
        out.literal("; key=");
        expected += "; key=";
        break;
      case 1: {
        const long long value = integers[random() % std::size(integers)];
        out.integer(" n=", value);
        expected += format(" n=%lld", value);
        break;
      }
      case 2: {
        // Two 32-bit draws joined into one 64-bit number, so large values with many digits come up
        // often. It is stored first because both sides need the same number.
        const auto value = static_cast<unsigned long long>(random()) << 32 | random();
        out.integer(value);
        expected += format("%llu", value);
        break;
      }
      case 3: {
        const double value = reals[random() % std::size(reals)];
        out.fixed(" r=", value);
        expected += format(" r=%f", value);
        break;
      }
      case 4: {
        // An address made from a random number; it is only printed, never followed.
        const void* at = random() % 2 ? nullptr : reinterpret_cast<const void*>(random());
        out.address(" at ", at);
        expected += format(" at %p", at);
        break;
      }
      case 5: {
        // Three draws in four give a text of 0 to 299 characters, which makes the buffer fill at
        // changing places; the rest use the 700-character text.
        const std::string text = random() % 4 ? std::string(random() % 300, 'x') : longText;
        out.append(" t=", text);
        expected += " t=" + text;
        break;
      }
      case 6:
        out.character('>');
        expected += '>';
        break;
      default:
        // Writes straight to the underlying string, past the buffer. The pieces given before have
        // to be in the string by the time text() returns, or this one would land ahead of them.
        out.text() += "(appended)";
        expected += "(appended)";
        break;
    }
  }
  // Moves what is still buffered into the string; without it the comparison could miss the last
  // pieces.
  out.finish();
  EXPECT_EQ(appended, expected);
}

}  // namespace
}  // namespace platform

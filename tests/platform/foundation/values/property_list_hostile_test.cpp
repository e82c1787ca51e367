// Hostile property lists, each read in a child process on a small thread stack under a memory and
// CPU limit: the reader must answer with a clean refusal or the right value, never crash, stall or
// swell. And round trips of random values through both forms.

#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/foundation/values/property_list_serialization.h"

namespace platform {
namespace {

using P = PropertyListSerialization;

// Takes two digits at a time, so "62" becomes the byte 0x62. An odd last digit is dropped.
std::string fromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Writes the low n bytes of v, highest first: bigEndian(0x0102, 2) gives 01 02. Bits above n bytes
// are lost, and n may be at most 8. The loop tests i before lowering it, so the unsigned counter
// still reaches 0.
std::string bigEndian(std::uint64_t v, unsigned n) {
  std::string out;
  for (unsigned i = n; i-- > 0;) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

// Assembles a binary list from hand-made objects (references already encoded with refSize
// bytes): header, objects, offset table and trailer.
struct BinaryList {
  // Has to be set before ref() is called, because objects store their references already encoded.
  // One byte reaches ids up to 255.
  unsigned refSize = 1;
  std::vector<std::string> objects;
  // Index in `objects` of the root value.
  std::uint64_t top = 0;

  std::string ref(std::uint64_t id) const { return bigEndian(id, refSize); }
  std::string bytes() const {
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const auto& o : objects) {
      // Offsets count from the start of the list, so the first object, right after the eight-byte
      // header, is at 8.
      offsets.push_back(out.size());
      out += o;
    }
    const std::uint64_t table = out.size();
    // Picks a width that holds the table's own position. The objects all start before the table,
    // so their offsets fit too. A table at 300 needs two bytes.
    const unsigned offsetSize = table > 0xFFFFFF ? 8 : table > 0xFFFF ? 3 : table > 0xFF ? 2 : 1;
    for (auto offset : offsets) out += bigEndian(offset, offsetSize);
    // From here on it is the trailer, 32 bytes in all: six zeros, the two sizes, then object
    // count, top index and table position at eight bytes each. The tests below damage single bytes
    // by counting back from the end.
    out += std::string(6, '\0');
    out.push_back(static_cast<char>(offsetSize));
    out.push_back(static_cast<char>(refSize));
    out += bigEndian(objects.size(), 8) + bigEndian(top, 8) + bigEndian(table, 8);
    return out;
  }
};

// n arrays, each holding the next one twice, and a last integer: 2^n values when expanded.
std::string sharedBlowUp(int levels) {
  BinaryList list;
  // Both references of array i name object i + 1, so 26 levels take 27 small objects but expand to
  // 2^26 = 67,108,864 integers. With one-byte references the level count must stay below 256.
  for (int i = 0; i < levels; ++i) {
    list.objects.push_back("\xA2" + list.ref(i + 1) + list.ref(i + 1));
  }
  list.objects.push_back(std::string("\x10\x01", 2));
  return list.bytes();
}

// A chain of arrays, each holding the next; `levels` containers in all.
std::string binaryChain(int levels) {
  BinaryList list;
  // The longest chain has 80000 objects, more than two-byte references can number. The size is set
  // first because ref() uses it.
  list.refSize = 4;
  // Makes levels - 1 arrays of one item. The empty array added after the loop is the last level,
  // so binaryChain(512) is exactly 512 containers.
  for (int i = 0; i + 1 < levels; ++i) list.objects.push_back("\xA1" + list.ref(i + 1));
  list.objects.push_back(std::string("\xA0"));
  return list.bytes();
}

// Opens and closes the same element `levels` times with nothing inside. With "string" the nesting
// is no valid list at all, yet the depth limit has to be what stops it.
std::string xmlNesting(int levels, const char* element = "array") {
  std::string s = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (int i = 0; i < levels; ++i) s += std::string("<") + element + ">";
  for (int i = 0; i < levels; ++i) s += std::string("</") + element + ">";
  return s + "</plist>";
}

std::string xmlOne(const std::string& element) {
  return "<plist version=\"1.0\">" + element + "</plist>";
}

// One UTF-16 string object as the whole list.
std::string utf16List(std::string_view units) {
  BinaryList list;
  // The marker's low four bits hold the count of 16-bit units, so four bytes give 0x62. The count
  // must stay below 15, since 15 means that a separate length follows.
  list.objects.push_back(std::string(1, static_cast<char>(0x60 | (units.size() / 2))) +
                         std::string(units));
  return list.bytes();
}

// -1.5 s from 2001 and 2^63 s from 2001, as doubles.
std::string datesList() {
  BinaryList list;
  // Object 0 is an array of two references, and 0x33 marks a date held as an eight-byte double. In
  // the second date the exponent field is 0x43E = 1086, and 1086 - 1023 gives 2^63.
  list.objects = {"\xA2" + list.ref(1) + list.ref(2), "\x33" + bigEndian(0xBFF8000000000000, 8),
                  "\x33" + bigEndian(0x43E0000000000000, 8)};
  return list.bytes();
}

// The value's description, or for deep values only their nesting (the description is recursive,
// and sanitizer builds take far more stack per level).
std::string summary(const Value& value) {
  int depth = 0;
  // Follows the first child at each level in a loop, so measuring the depth takes no extra stack.
  // That is enough for the chains used here, which have one path.
  for (const Value* v = &value; v->isArray() || v->isDict(); ++depth) {
    // An empty container ends the walk before its first child is taken. For 512 nested arrays the
    // loop has made 511 steps by then, and the one added counts the empty array itself.
    if (v->size() == 0) return depth > 64 ? "depth " + std::to_string(depth + 1) : value.description();
    v = v->isArray() ? &(*v)[std::size_t{0}] : &v->dictPtr()->begin()->second;
  }
  return depth > 64 ? "depth " + std::to_string(depth) : value.description().substr(0, 200);
}

struct Outcome {
  bool exited = false;  // the child ended normally (no signal)
  std::string text;     // "ok <description>" or "error <message>"
};

// Reads `bytes` (and writes what it reads) in a forked child, on a 512 KiB thread stack, with at
// most 1 GiB of address space (not under the sanitizers, which reserve far more) and 60 s of CPU.
Outcome readInChild(const std::string& bytes) {
  int fds[2];
  // A default Outcome has `exited` false, so a failed pipe shows up as a failed case.
  if (::pipe(fds) != 0) return {};
  // The child gets its own copy of the memory, so it can read `bytes` directly, and a crash or a
  // limit there leaves the test process running.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const char* sanitizer = std::getenv("QVX_SANITIZE");
    if (sanitizer == nullptr || *sanitizer == '\0') {
      // An allocation beyond this fails in the child, so a list that swells can't use up the
      // machine's memory.
      const rlimit memory{1UL << 30, 1UL << 30};
      ::setrlimit(RLIMIT_AS, &memory);
    }
    // A reader that stalls is ended by a signal once the time is used up, and the parent sees that
    // as not exited.
    const rlimit cpu{60, 60};
    ::setrlimit(RLIMIT_CPU, &cpu);
    // Carries the input and the answer through the thread's single void pointer. It lives on the
    // main thread's stack, which is valid until the join below.
    struct Job {
      const std::string* bytes;
      std::string answer;
    } job{&bytes, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // TSan keeps its large per-thread state in the thread's static TLS, which glibc carves out
    // of the stack asked for; it gets the same 512 KiB on top.
    const bool tsan = sanitizer != nullptr && std::string(sanitizer) == "thread";
    pthread_attr_setstacksize(&attr, (tsan ? 1024 : 512) * 1024);
    pthread_t thread;
    // The lambda captures nothing, which lets it convert to the plain function pointer that
    // pthread_create takes.
    auto body = [](void* p) -> void* {
      auto* j = static_cast<Job*>(p);
      auto result = P::propertyListWithData(*j->bytes);
      if (result) {  // what reads is written again on the same small stack (libplist included)
        (void)P::dataWithPropertyList(*result, P::Format::Xml);
        (void)P::dataWithPropertyList(*result, P::Format::Binary);
      }
      // Written by the thread and read by the main thread after the join, so no lock is needed.
      j->answer = result ? "ok " + summary(*result) : "error " + result.error();
      return nullptr;
    };
    // A nonzero status makes `exited` false. _exit skips exit handlers and the flushing of stdio
    // buffers copied from the parent, which would otherwise repeat test output.
    if (pthread_create(&thread, &attr, body, &job) != 0) ::_exit(3);
    pthread_join(thread, nullptr);
    std::size_t written = 0;
    // write may take fewer bytes than offered, so the loop goes on from where it stopped.
    while (written < job.answer.size()) {
      const ssize_t n = ::write(fds[1], job.answer.data() + written, job.answer.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent's write end is closed by now, so read returns 0 once the child is gone; left open,
  // it would keep the loop waiting. Reading comes before waitpid because a child with a full pipe
  // could not finish while the parent waits for it.
  Outcome outcome;
  char buffer[512];
  ssize_t n = 0;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) outcome.text.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Both parts count: a signal clears the first, and the thread-creation failure gives status 3.
  outcome.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return outcome;
}

struct Hostile {
  const char* name;
  std::string bytes;
  std::string expected;  // start of the child's answer
};

TEST(PropertyListHostileTest, EachInputIsRefusedOrReadRightInABoundedChild) {
  BinaryList cycle;
  // Object 0 holds object 1 and object 1 holds object 0.
  cycle.objects = {"\xA1" + cycle.ref(1), "\xA1" + cycle.ref(0)};
  BinaryList selfCycle;
  // The array's first item is a proper value (0x09, true) and the second is the array itself, so
  // the cycle shows up only after a good element.
  selfCycle.objects = {"\xA2" + selfCycle.ref(1) + selfCycle.ref(0), std::string("\x09")};
  BinaryList badRef;
  badRef.objects = {"\xA1" + badRef.ref(7)};
  BinaryList nonStringKey;
  // 0xD1 is a dictionary with one pair, key reference first. Both references name object 1, the
  // integer 5, which cannot be a key.
  nonStringKey.objects = {"\xD1" + nonStringKey.ref(1) + nonStringKey.ref(1),
                          std::string("\x10\x05", 2)};
  BinaryList hugeLength;  // data claiming 2^64-1 bytes
  // 0x4F is data whose length follows as an integer, here eight bytes wide (0x13). Adding 2^64-1
  // to a position wraps around in 64 bits, so a bounds check by simple addition would let it
  // through.
  hugeLength.objects = {"\x4F\x13" + bigEndian(~std::uint64_t{0}, 8)};
  BinaryList wideInt;
  // 0x14 is a sixteen-byte integer, high half first. High 1 and low 0 make 2^64, one more than a
  // UInt can hold.
  wideInt.objects = {"\x14" + bigEndian(1, 8) + bigEndian(0, 8)};
  const std::string dates = datesList();
  BinaryList emoji;  // U+1F600 as a surrogate pair, and a plain "A"
  // 0x63 announces three units: D83D and DE00 together make one character, and 0041 is the letter.
  // The length is passed because the bytes contain zeros.
  emoji.objects = {std::string("\x63\xD8\x3D\xDE\x00\x00\x41", 7)};
  std::string badOffset = BinaryList{1, {"\xA1\x01", std::string("\x09")}, 0}.bytes();
  // Skips the 32-byte trailer to reach the last byte of the offset table. The list is short enough
  // for one-byte offsets, so this byte is the whole second offset, and 127 lies beyond the
  // objects.
  badOffset[badOffset.size() - 32 - 1] = static_cast<char>(0x7F);  // second offset past the area
  const std::string good = BinaryList{1, {std::string("\x09")}, 0}.bytes();
  std::string badTop = good;
  // The top index ends eight bytes before the end of the list, so this is its lowest byte. It now
  // names object 5 in a list that has one.
  badTop[badTop.size() - 9] = 5;

  // Several cases come in pairs around a limit: 512 levels read and 513 do not, and INT64_MIN
  // reads while one less does not. Blow-up of 2^10 values is accepted and 2^26 refused. A real too
  // large for a double is an error, but one too small reads as 0.
  const std::vector<Hostile> cases = {
      // A dictionary whose key is a UTF-16 string holding U+0000 (aborted the process before).
      {"nul key",
       fromHex("62706c6973743030d1010261000009080b0e00000000000001010000000000000003000000000000"
               "0000000000000000000f"),
       "ok " + Value::dict({{std::string(1, '\0'), true}}).description()},
      {"shared blow-up 26", sharedBlowUp(26), "error binary property list expands"},
      {"shared blow-up 40", sharedBlowUp(40), "error binary property list expands"},
      {"shared blow-up 10", sharedBlowUp(10), "ok ((((((((((1, 1)"},
      {"xml 20000 deep", xmlNesting(20000), "error property list is nested more than 512"},
      {"xml 20000 deep strings", xmlNesting(20000, "string"), "error property list is nested"},
      {"xml 512 deep", xmlNesting(512), "ok depth 512"},
      {"xml 513 deep", xmlNesting(513), "error property list is nested more than 512"},
      {"binary 10000 deep", binaryChain(10000), "error binary property list is nested more"},
      {"binary 80000 deep", binaryChain(80000), "error binary property list is nested more"},
      {"binary 512 deep", binaryChain(512), "ok depth 512"},
      {"binary 513 deep", binaryChain(513), "error binary property list is nested more"},
      {"two-object cycle", cycle.bytes(), "error binary property list has a cycle"},
      {"self cycle", selfCycle.bytes(), "error binary property list has a cycle"},
      {"missing object", badRef.bytes(), "error binary property list has a reference to a missing"},
      {"offset past the objects", badOffset, "error binary property list has an object offset"},
      {"top out of range", badTop, "error binary property list has a bad trailer"},
      {"truncated trailer", good.substr(0, good.size() - 5), "error binary property list"},
      {"header only", "bplist00", "error binary property list is too short"},
      {"non-string key", nonStringKey.bytes(), "error binary property list has a dictionary key"},
      {"huge length", hugeLength.bytes(), "error binary property list has an object longer"},
      {"128-bit integer", wideInt.bytes(), "error binary property list holds an integer outside"},
      {"lone high surrogate", utf16List(std::string("\xD8\x3D\x00\x41", 4)),
       "error binary property list holds a string with a lone high"},
      {"lone low surrogate", utf16List(std::string("\xDE\x00", 2)),
       "error binary property list holds a string with a lone low"},
      {"high surrogate at end", utf16List(std::string("\x00\x41\xD8\x3D", 4)),
       "error binary property list holds a string with a lone high"},
      {"surrogate pair", emoji.bytes(), "ok \xF0\x9F\x98\x80" "A"},
      {"dates as doubles", dates, "ok (2000-12-31 23:59:58 +0000, "},
      {"xml --5", xmlOne("<integer>--5</integer>"), "error property list has a malformed"},
      {"xml 12abc", xmlOne("<integer>12abc</integer>"), "error property list has a malformed"},
      {"xml abc", xmlOne("<integer>abc</integer>"), "error property list has a malformed"},
      {"xml empty integer", xmlOne("<integer></integer>"), "error property list has a malformed"},
      {"xml octal-looking", xmlOne("<integer>012</integer>"), "error property list has a malformed"},
      {"xml 2^64", xmlOne("<integer>18446744073709551616</integer>"), "error property list has"},
      {"xml below INT64_MIN", xmlOne("<integer>-9223372036854775809</integer>"),
       "error property list has a malformed"},
      {"xml INT64_MIN", xmlOne("<integer>-9223372036854775808</integer>"),
       "ok -9223372036854775808"},
      {"xml hex", xmlOne("<integer> 0x1F </integer>"), "ok 31"},
      {"xml real 1.2.3", xmlOne("<real>1.2.3</real>"), "error property list has a malformed"},
      {"xml real abc", xmlOne("<real>abc</real>"), "error property list has a malformed"},
      {"xml real 1e400", xmlOne("<real>1e400</real>"), "error property list has a malformed"},
      {"xml real 1e-400", xmlOne("<real>1e-400</real>"), "ok 0"},
      {"xml real -2.5e3", xmlOne("<real>-2.5e3</real>"), "ok -2500"},
      {"xml date far out", xmlOne("<date>2150-01-01T00:00:00Z</date>"),
       "error property list has a malformed or out-of-range <date>"},
      {"xml mismatched tags", "<plist><array><dict></array></dict></plist>",
       "error property list is not well-formed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = readInChild(c.bytes);
    EXPECT_TRUE(outcome.exited) << "the child crashed or was stopped";
    // Compares only as many characters as expected, so a message may go on with details. The whole
    // answer is shown on failure.
    EXPECT_EQ(outcome.text.substr(0, c.expected.size()), c.expected) << outcome.text;
  }
}

// ---- Round trips -----------------------------------------------------------------------------

class RandomValues {
 public:
  // The seed fixes the sequence. `xml` narrows dates and text to what the XML form can carry, so
  // that the values can come back equal.
  RandomValues(std::uint32_t seed, bool xml) : rng_(seed), xml_(xml) {}

  Value make(int depth = 0) {
    // Kinds 9 and 10 are the containers. At depth 4 the draw stops at 8, which ends the recursion.
    const int kind = pick(depth < 4 ? 11 : 9);
    switch (kind) {
      case 0: return Value(pick(2) == 1);
      case 1: return Value(static_cast<std::int64_t>(rng_()));
      // At most 999 below 2^64-1, far above the signed range, so it has to stay unsigned on the
      // way through.
      case 2: return Value(std::numeric_limits<std::uint64_t>::max() - pick(1000));
      case 3: return Value(extremeInt());
      case 4: return Value(real());
      case 5: return Value(text());
      case 6: {
        Bytes b(pick(40));
        for (auto& x : b) x = static_cast<std::uint8_t>(rng_());
        return Value(std::move(b));
      }
      case 7:
      case 8: return Value(date());
      case 9: {
        // Makes up to five default elements, and the loop replaces them all, so no empty Value is
        // left in the array.
        ValueArray items(pick(6));
        for (auto& item : items) item = make(depth + 1);
        return Value(std::move(items));
      }
      default: {
        ValueDict entries;
        // Two equal keys, such as two empty texts, leave one entry with the later value.
        for (int i = pick(6); i > 0; --i) entries.insert_or_assign(text(), make(depth + 1));
        return Value(std::move(entries));
      }
    }
  }

 private:
  // Gives 0 to n - 1, so n must be positive.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }

  // Pairs on either side of the one-, two- and four-byte limits, where a binary writer changes the
  // width: 255 fits one byte and 256 does not. The pick below must match the number of entries.
  std::int64_t extremeInt() {
    const std::int64_t values[] = {0, -1, 255, 256, 65535, 65536, 4294967295LL, 4294967296LL,
                                   std::numeric_limits<std::int64_t>::max(),
                                   std::numeric_limits<std::int64_t>::min()};
    return values[pick(10)];
  }

  double real() {
    // About one bit pattern in 2048 is a NaN, so a second draw is rare. Infinities are kept.
    for (;;) {  // any double but NaN, which equals nothing
      const double d = std::bit_cast<double>(rng_());
      if (!std::isnan(d)) return d;
    }
  }

  // Dates whose seconds from 2001 are exact in both epochs: fractions of 1/1024 s up to about
  // 140,000 years, whole huge numbers up to the double's limit, the infinities and a few picked.
  Date date() {
    // A signed 32-bit count reaches about 68 years to either side of 2001. Dates such as 2150 are
    // refused in the XML cases above.
    if (xml_) {  // whole seconds within the XML library's range
      return Date::withTimeIntervalSinceReferenceDate(
          static_cast<double>(static_cast<std::int32_t>(rng_())));
    }
    switch (pick(4)) {
      case 0: return Date::withTimeIntervalSinceReferenceDate(
                  static_cast<double>(static_cast<std::int64_t>(rng_() >> 10) - (1LL << 52)) /
                  1024.0);
      // Scales 53 random bits by 2^40 up to 2^1009. Results past the double's range become
      // infinity, which has to survive the trip as well.
      case 1: return Date::withTimeIntervalSinceReferenceDate(
                  std::ldexp(static_cast<double>(rng_() >> 11), 40 + pick(970)) *
                  (pick(2) == 0 ? 1 : -1));
      case 2: return Date::withTimeIntervalSinceReferenceDate(pick(2) == 0 ? INFINITY : -INFINITY);
      default: {
        const double picked[] = {-1.5, 0.25, -0.001, 1e9 + 0.5, std::numeric_limits<double>::max()};
        return Date::withTimeIntervalSinceReferenceDate(picked[pick(5)]);
      }
    }
  }

  // Valid UTF-8 from ASCII, two-, three- and four-byte characters (NUL only for binary lists).
  std::string text() {
    std::string s;
    for (int i = pick(12); i > 0; --i) {
      std::uint32_t c = 0;
      switch (pick(4)) {
        // The four cases cover 0 to 7F, 80 to 7FF, 800 to FFFF and 10000 to 10FFFF, one for each
        // encoded length.
        case 0: c = static_cast<std::uint32_t>(pick(0x80)); break;
        case 1: c = 0x80 + static_cast<std::uint32_t>(pick(0x780)); break;
        case 2: c = 0x800 + static_cast<std::uint32_t>(pick(0xF800)); break;
        default: c = 0x10000 + static_cast<std::uint32_t>(pick(0x100000)); break;
      }
      // The three-byte range includes the surrogates, which valid UTF-8 may not encode. The writer
      // would refuse them.
      if (c >= 0xD800 && c <= 0xDFFF) c = 'x';
      if (xml_ && (c < 0x20 || c == 0xFFFE || c == 0xFFFF)) c = 'y';  // not characters in XML
      appendCodePoint(s, c);
    }
    return s;
  }

  // Puts the high bits in the lead byte and six bits in each byte after it. For U+20AC: 0xE0 | 2,
  // 0x80 | 2 and 0x80 | 0x2C give E2 82 AC. Surrogates are not filtered here, so callers must do
  // that.
  static void appendCodePoint(std::string& s, std::uint32_t c) {
    if (c < 0x80) {
      s.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      s.push_back(static_cast<char>(0xC0 | (c >> 6)));
      s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      s.push_back(static_cast<char>(0xE0 | (c >> 12)));
      s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      s.push_back(static_cast<char>(0xF0 | (c >> 18)));
      s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }

  std::mt19937_64 rng_;
  bool xml_;
};

// Shares the bytes without copying, so they must outlive the view.
std::string_view view(const Bytes& b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

TEST(PropertyListHostileTest, RandomValuesRoundTripThroughBothForms) {
  auto dates = P::propertyListWithData(datesList());
  ASSERT_TRUE(dates) << dates.error();
  // -1.5 and 2^63 are exact as doubles, so the dates can be compared for equality with no
  // tolerance.
  EXPECT_EQ(*dates, Value::array({Date::withTimeIntervalSinceReferenceDate(-1.5),
                                  Date::withTimeIntervalSinceReferenceDate(std::ldexp(1.0, 63))}));
  for (auto format : {P::Format::Binary, P::Format::Xml}) {
    const bool xml = format == P::Format::Xml;
    // Fixed seeds, one for each format, make a failing value repeatable.
    RandomValues random(xml ? 2 : 1, xml);
    for (int i = 0; i < 300; ++i) {
      const Value value = random.make();
      auto bytes = P::dataWithPropertyList(value, format);
      ASSERT_TRUE(bytes) << bytes.error() << " for " << value.description();
      auto back = P::propertyListWithData(view(*bytes));
      ASSERT_TRUE(back) << back.error() << " for " << value.description();
      // Value equality keeps the kinds apart, so an integer that came back as a real would fail
      // even with the same number.
      ASSERT_EQ(*back, value) << (xml ? "xml: " : "binary: ") << value.description() << "\nread "
                              << back->description();
    }
  }
}

TEST(PropertyListHostileTest, InvalidTextIsRefusedAndNothingIsWritten) {
  const std::string dir = ::testing::TempDir();
  const std::string bad = "caf\xC3";  // cut inside a character
  const std::vector<Value> values = {
      Value(bad), Value::array({"fine", Value(bad)}),
      Value(ValueDict{{bad, Value(1)}, {"caf", Value(2)}}),  // keys must not collapse
      Value(std::string("\xED\xA0\x80")),                    // an encoded surrogate
      Value(std::string("\xC0\xAF")),                        // an overlong form
  };
  for (auto format : {P::Format::Binary, P::Format::Xml}) {
    for (const Value& v : values) {
      auto bytes = P::dataWithPropertyList(v, format);
      ASSERT_FALSE(bytes) << v.description();
      EXPECT_NE(bytes.error().find("not valid UTF-8"), std::string::npos) << bytes.error();
      const std::string path = dir + "/invalid-text.plist";
      // The path is shared by all rounds, so a file left from an earlier one would make the check
      // below fail wrongly.
      std::remove(path.c_str());
      EXPECT_FALSE(P::writePropertyListToFile(v, path, format));
      // A nonzero result from access means the path does not exist: the refusal came before any
      // file was created.
      EXPECT_NE(::access(path.c_str(), F_OK), 0) << "a file was written";
    }
  }
  // Text with NUL is fine in binary lists, which count their characters.
  const Value nul = Value::dict({{std::string("a\0b", 3), std::string("\0", 1)}});
  auto bytes = P::dataWithPropertyList(nul, P::Format::Binary);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*P::propertyListWithData(view(*bytes)), nul);
}

TEST(PropertyListHostileTest, DeepValuesAreRefusedBeforeWriting) {
  Value deep = Value::array({});
  // Wraps the empty array 600 times, 601 levels in all, well past the limit of 512 that reading
  // has too.
  for (int i = 0; i < 600; ++i) deep = Value::array({deep});
  for (auto format : {P::Format::Binary, P::Format::Xml}) {
    auto bytes = P::dataWithPropertyList(deep, format);
    ASSERT_FALSE(bytes);
    EXPECT_NE(bytes.error().find("nested more than 512"), std::string::npos) << bytes.error();
  }
}

}  // namespace
}  // namespace platform

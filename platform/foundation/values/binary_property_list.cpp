// The binary property-list form: the header "bplist00", the objects, a table of their offsets and
// a 32-byte trailer (offset and reference sizes, object count, top object, table offset). All
// numbers are big-endian.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/foundation/values/property_list_formats.h"

namespace platform::plist_detail {

namespace {

// Reads and writes binary property lists held wholly in memory. Reading checks the trailer and the
// whole offset table first, then resolves objects from the top one over an explicit stack, keeping
// each finished value in a slot so that a shared object is decoded once. Writing first refuses
// values the form cannot hold, then numbers the objects breadth-first and emits them, the table
// and the trailer in that order. A Reader or Writer serves one call, since its tables are not
// reset for a second.
constexpr std::string_view kMagic = "bplist00";
constexpr std::size_t kTrailerSize = 32;

// Object kinds: the high nibble of an object's marker byte.
enum Type : std::uint8_t {
  kSimple = 0x0,  // 0x08 false, 0x09 true
  kInt = 0x1,
  kReal = 0x2,
  kDate = 0x3,
  kData = 0x4,
  kAscii = 0x5,
  kUtf16 = 0x6,
  // Read but not written: a UID becomes a dictionary in memory and is written back as one.
  kUid = 0x8,
  kArray = 0xA,
  // Also a read-only kind; a set is returned as an array in the order of its references.
  kSet = 0xC,
  kDict = 0xD,
};

std::uint64_t readBigEndian(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  // The bytes 01 02 give 258. More than 8 bytes would push the first ones out, so 16-byte integers
  // are read as two halves.
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Appends UTF-8 for one code point (already known to be a valid scalar value).
void appendUTF8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+20AC takes this branch and becomes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// ---- Reading ---------------------------------------------------------------------------------

class Reader {
 public:
  // Keeps a view, not a copy, so the bytes must outlive the Reader. For a 100-byte list the budget
  // is 32 * 100 + 65536 = 68736.
  explicit Reader(std::string_view bytes)
      : data_(reinterpret_cast<const std::uint8_t*>(bytes.data())), size_(bytes.size()) {
    // Each reference takes at least one byte, so a list without sharing never expands beyond its
    // size; this leaves generous room for shared strings and keys.
    budget_ = 32 * static_cast<std::uint64_t>(size_) + 65536;
  }

  CodingResult<Value> read() {
    if (!readTrailer()) return failure();
    // Slot numbers are 32-bit and stored plus one, so the object count has to stay below the
    // 32-bit maximum.
    if (count_ >= std::numeric_limits<std::uint32_t>::max()) {
      fail("has too many objects");
      return failure();
    }
    slotOf_.assign(static_cast<std::size_t>(count_), 0);
    if (!resolve(top_)) return failure();
    // Moves the value out of its slot, which leaves the Reader spent.
    return std::move(slot(top_).value);
  }

 private:
  // Reading marks a container that is still on the stack; reaching it again means that it contains
  // itself.
  enum class State : std::uint8_t { Unread, Reading, Done };
  struct Slot {
    State state = State::Unread;
    std::uint16_t height = 0;  // containers nested in the object, itself included
    std::uint64_t cost = 0;    // values (and text bytes) the object expands to
    Value value;
  };
  struct Header {
    std::uint8_t type = 0;
    // The low nibble of the marker: a count for strings, data and containers, a size code for
    // numbers, the value itself for booleans.
    std::uint8_t info = 0;
    std::uint64_t count = 0;  // elements, bytes or UTF-16 units
    std::uint64_t start = 0;  // where the payload begins
  };
  // A container under construction. `next` runs through all its references; in a dictionary the
  // first `count` are keys and the next `count` their values. The cost starts at 1 for the
  // container itself.
  struct Frame {
    std::uint64_t object = 0;
    Header header;
    std::uint64_t next = 0;  // next reference to take
    std::uint16_t height = 0;
    std::uint64_t cost = 1;
    ValueArray items;
    std::vector<std::string> keys;
    ValueDict entries;
  };

  // Returns false so that a check can record its message and leave in one statement.
  bool fail(std::string message) {
    error_ = "binary property list " + std::move(message);
    return false;
  }
  CodingResult<Value> failure() const { return CodingResult<Value>::failure(error_); }

  bool readTrailer() {
    // The smallest list has 8 header bytes, a one-byte object, a one-byte offset and the trailer,
    // 42 bytes in all.
    if (size_ < kMagic.size() + 1 + 1 + kTrailerSize) return fail("is too short");
    const std::uint8_t* t = data_ + size_ - kTrailerSize;
    offsetSize_ = t[6];
    refSize_ = t[7];
    count_ = readBigEndian(t + 8, 8);
    top_ = readBigEndian(t + 16, 8);
    tableOffset_ = readBigEndian(t + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) {
      return fail("has a bad trailer (offset or reference size)");
    }
    const std::uint64_t tableEnd = size_ - kTrailerSize;
    // A table right after the header would leave no room for an object, so equality is refused
    // too.
    if (tableOffset_ <= kMagic.size() || tableOffset_ > tableEnd) {
      return fail("has a bad trailer (offset table outside the file)");
    }
    // Dividing avoids the overflow that multiplying a huge count could cause. A 10-byte table with
    // 2-byte offsets has room for 5 objects.
    if (count_ == 0 || count_ > (tableEnd - tableOffset_) / offsetSize_) {
      return fail("has a bad trailer (object count does not fit the offset table)");
    }
    if (top_ >= count_) return fail("has a bad trailer (top object out of range)");
    std::uint64_t offset = 0;
    // Covers objects that nothing refers to as well, so one bad table entry refuses the whole
    // list.
    for (std::uint64_t i = 0; i < count_; ++i) {
      if (!offsetOf(i, offset)) return false;
    }
    return true;
  }

  // Where an object starts; inside the object area.
  bool offsetOf(std::uint64_t object, std::uint64_t& offset) {
    // Needs `object` below `count_`; the trailer check has then shown that the entry lies within
    // the table.
    offset = readBigEndian(data_ + tableOffset_ + object * offsetSize_, offsetSize_);
    if (offset < kMagic.size() || offset >= tableOffset_) {
      return fail("has an object offset outside the object area");
    }
    return true;
  }

  // The bytes from `from` that the object may use (objects end where the offset table begins).
  bool fits(std::uint64_t from, std::uint64_t length) const {
    // The first test keeps the subtraction from wrapping; a sum of `from` and `length` could
    // overflow for huge lengths.
    return from <= tableOffset_ && length <= tableOffset_ - from;
  }

  bool readHeader(std::uint64_t object, Header& h) {
    std::uint64_t offset = 0;
    if (!offsetOf(object, offset)) return false;
    const std::uint8_t marker = data_[offset];
    h.type = marker >> 4;
    h.info = marker & 0x0F;
    h.start = offset + 1;
    h.count = h.info;
    const bool counted = h.type == kData || h.type == kAscii || h.type == kUtf16 ||
                         h.type == kArray || h.type == kSet || h.type == kDict;
    // A nibble below 15 is the count itself: 0x53 is a string of 3 bytes. For uncounted kinds 15
    // has no special meaning here.
    if (!counted || h.info != 0x0F) return true;
    // A count of 15 or more follows as an integer object.
    if (!fits(h.start, 1) || (data_[h.start] >> 4) != kInt || (data_[h.start] & 0x0F) > 3) {
      return fail("has a bad length field");
    }
    // The low nibble is the power of two of the width. In 5F 10 14 the width is 1, the count 20,
    // and the text starts three bytes after the marker's offset.
    const std::size_t n = std::size_t{1} << (data_[h.start] & 0x0F);
    if (!fits(h.start + 1, n)) return fail("has a length field past the object area");
    h.count = readBigEndian(data_ + h.start + 1, n);
    h.start += 1 + n;
    return true;
  }

  bool payloadFits(const Header& h, std::uint64_t unit) {
    // Without this test the product below could wrap to a small number and pass as fitting.
    if (unit != 0 && h.count > (std::numeric_limits<std::uint64_t>::max() / unit)) {
      return fail("has an object longer than the file");
    }
    if (!fits(h.start, h.count * unit)) return fail("has an object longer than the file");
    return true;
  }

  static std::string markerText(const Header& h) {
    constexpr char kDigits[] = "0123456789abcdef";
    return std::string("0x") + kDigits[h.type & 0x0F] + kDigits[h.info & 0x0F];
  }

  static bool isContainer(std::uint8_t type) {
    return type == kArray || type == kSet || type == kDict;
  }
  static bool isString(std::uint8_t type) { return type == kAscii || type == kUtf16; }

  // Fills in the value and the cost, while `visit` sets the state. Each case checks that its
  // payload fits before it reads through `p`.
  bool decodeScalar(const Header& h, Slot& slot) {
    const std::uint8_t* p = data_ + h.start;
    slot.cost = 1;
    switch (h.type) {
      case kSimple:
        if (h.info == 0x08 || h.info == 0x09) {
          slot.value = Value(h.info == 0x09);
          return true;
        }
        return fail("holds an object of unsupported type " + markerText(h));
      case kInt: {
        if (h.info > 4) return fail("holds an integer of unsupported size");
        const std::size_t n = std::size_t{1} << h.info;
        if (!fits(h.start, n)) return fail("has an integer past the object area");
        if (n < 8) {  // 1, 2 and 4 bytes are unsigned
          // The bytes 10 FF therefore give 255, whereas eight FF bytes in the next branch give -1.
          slot.value = Value(static_cast<std::int64_t>(readBigEndian(p, n)));
        } else if (n == 8) {  // 8 bytes are signed
          slot.value = Value(static_cast<std::int64_t>(readBigEndian(p, 8)));
        } else {  // 16 bytes: must fit in 64 bits, signed or unsigned
          const std::uint64_t high = readBigEndian(p, 8);
          const std::uint64_t low = readBigEndian(p + 8, 8);
          // A zero high half with the top bit of the low half set is a value only an unsigned
          // 64-bit integer can hold. With a high half of all ones, the same low half is a negative
          // number.
          if (high == 0 && low > static_cast<std::uint64_t>(INT64_MAX)) {
            slot.value = Value(low);
          } else if ((high == 0 && low <= static_cast<std::uint64_t>(INT64_MAX)) ||
                     (high == ~std::uint64_t{0} && low > static_cast<std::uint64_t>(INT64_MAX))) {
            slot.value = Value(static_cast<std::int64_t>(low));
          } else {
            return fail("holds an integer outside the 64-bit range");
          }
        }
        return true;
      }
      case kReal:
      case kDate: {
        // A real may have 4 or 8 bytes, a date 8 only.
        const bool isFloat = h.type == kReal && h.info == 2;
        if (!isFloat && h.info != 3) return fail("holds a real or date of unsupported size");
        const std::size_t n = isFloat ? 4 : 8;
        if (!fits(h.start, n)) return fail("has a number past the object area");
        double d = 0;
        if (isFloat) {
          d = std::bit_cast<float>(static_cast<std::uint32_t>(readBigEndian(p, 4)));
        } else {
          d = std::bit_cast<double>(readBigEndian(p, 8));
        }
        slot.value = h.type == kDate ? Value(Date::withTimeIntervalSinceReferenceDate(d)) : Value(d);
        return true;
      }
      case kData: {
        if (!payloadFits(h, 1)) return false;
        slot.value = Value(Bytes(p, p + h.count));
        // Charging the length makes each further reference to a large block count against the
        // budget.
        slot.cost += h.count;
        return true;
      }
      case kAscii: {
        if (!payloadFits(h, 1)) return false;
        std::string text(reinterpret_cast<const char*>(p), static_cast<std::size_t>(h.count));
        // Bytes above 0x7F are not refused as such; the test is for valid UTF-8, not for pure
        // ASCII.
        if (!isValidUTF8(text)) return fail("holds a string that is not valid text");
        slot.cost += h.count;
        slot.value = Value(std::move(text));
        return true;
      }
      case kUtf16: {
        if (!payloadFits(h, 2)) return false;
        std::string text;
        text.reserve(static_cast<std::size_t>(h.count));
        for (std::uint64_t i = 0; i < h.count; ++i) {
          std::uint32_t c = static_cast<std::uint32_t>(readBigEndian(p + 2 * i, 2));
          if (c >= 0xDC00 && c <= 0xDFFF) return fail("holds a string with a lone low surrogate");
          if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate in last place gets 0 as its partner, which fails the range test
            // below.
            const std::uint32_t low =
                i + 1 < h.count ? static_cast<std::uint32_t>(readBigEndian(p + 2 * (i + 1), 2)) : 0;
            if (low < 0xDC00 || low > 0xDFFF) {
              return fail("holds a string with a lone high surrogate");
            }
            // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra increment
            // skips the unit just used.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++i;
          }
          appendUTF8(text, c);
        }
        // Charged in UTF-8 bytes, which can be more than the number of units in the file.
        slot.cost += text.size();
        slot.value = Value(std::move(text));
        return true;
      }
      case kUid: {
        // The nibble holds the length less one, so 0x80 is followed by a single byte.
        const std::size_t n = std::size_t{h.info} + 1;
        if (n > 8) return fail("holds a UID of unsupported size");
        if (!fits(h.start, n)) return fail("has a UID past the object area");
        // Value has no UID kind here, so a dictionary with one entry stands for it; the cost of 2
        // counts the dictionary and its number.
        slot.value = Value::dict({{"CF$UID", readBigEndian(p, n)}});
        slot.cost = 2;
        return true;
      }
      default:
        return fail("holds an object of unsupported type " + markerText(h));
    }
  }

  std::uint64_t referenceAt(const Frame& f, std::uint64_t index) const {
    // `index` must be below the number of references; `visit` checked that they all fit before it
    // pushed the frame.
    return readBigEndian(data_ + f.header.start + index * refSize_, refSize_);
  }

  // Makes the object's value available in its slot; true when it already is (or now is), false
  // on a failure. A container is pushed onto `stack_` instead and `pushed_` is set.
  bool visit(std::uint64_t object) {
    pushed_ = false;
    if (object >= count_) return fail("has a reference to a missing object");
    Slot& slot = this->slot(object);
    // A shared object is decoded on the first visit, and later ones end here.
    if (slot.state == State::Done) return true;
    if (slot.state == State::Reading) return fail("has a cycle (an object contains itself)");
    Header h;
    if (!readHeader(object, h)) return false;
    if (!isContainer(h.type)) {
      if (!decodeScalar(h, slot)) return false;
      slot.state = State::Done;
      return true;
    }
    // Limits the containers open at one time. Finished containers reached again are not on the
    // stack, so `resolve` checks the height as well.
    if (stack_.size() >= static_cast<std::size_t>(kMaxDepth)) {
      return fail("is nested more than " + std::to_string(kMaxDepth) + " levels deep");
    }
    // Comes before the reserve calls, so they are not asked for more elements than the object area
    // has references for.
    if (!payloadFits(h, h.type == kDict ? 2 * std::uint64_t{refSize_} : refSize_)) return false;
    slot.state = State::Reading;
    Frame frame;
    frame.object = object;
    frame.header = h;
    if (h.type == kDict) {
      frame.keys.reserve(static_cast<std::size_t>(h.count));
    } else {
      frame.items.reserve(static_cast<std::size_t>(h.count));
    }
    stack_.push_back(std::move(frame));
    pushed_ = true;
    return true;
  }

  // Depth-first over an explicit stack: a container is finished once each of its references has
  // been taken from a finished slot.
  bool resolve(std::uint64_t top) {
    if (!visit(top)) return false;
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      const bool dict = f.header.type == kDict;
      const std::uint64_t total = dict ? 2 * f.header.count : f.header.count;
      if (f.next < total) {
        const std::uint64_t child = referenceAt(f, f.next);
        const bool isKey = dict && f.next < f.header.count;
        // Refuses a container or number used as a key before it is visited, so nothing below it is
        // decoded.
        if (isKey) {
          Header h;
          if (child >= count_) return fail("has a reference to a missing object");
          if (slot(child).state != State::Done) {
            if (!readHeader(child, h)) return false;
            if (!isString(h.type)) return fail("has a dictionary key that is not a string");
          }
        }
        if (!visit(child)) return false;
        // The frame keeps its `next`, so the same reference is taken again later; by then the slot
        // is done and `visit` returns without pushing.
        if (pushed_) continue;  // `f` may have moved; come back once the child is done
        const Slot& c = slot(child);
        if (isKey) {
          // Needed for a child that was already done, as it skipped the header check above.
          if (!c.value.isString()) return fail("has a dictionary key that is not a string");
          f.keys.push_back(*c.value.stringPtr());
        } else if (dict) {
          // With 3 entries, reference 4 is the value for key 1. Each key is used once and can be
          // moved; for a repeated key the later value wins.
          f.entries.insert_or_assign(
              std::move(f.keys[static_cast<std::size_t>(f.next - f.header.count)]), c.value);
        } else {
          f.items.push_back(c.value);
        }
        // A shared child is charged at every reference. If each array holds the previous one
        // twice, starting from an integer, the costs run 3, 7, 15 and so on, although the file
        // grows by a few bytes per level. The cap keeps the sum from wrapping.
        f.cost += std::min(c.cost, budget_ + 1);
        if (f.cost > budget_) return fail("expands to more values than its size allows");
        f.height = std::max(f.height, c.height);
        ++f.next;
        continue;
      }
      Slot& done = slot(f.object);
      // Scalars have height 0, so an array of numbers has height 1 and an array holding that one
      // has 2.
      done.height = static_cast<std::uint16_t>(f.height + 1);
      if (done.height > kMaxDepth) {
        return fail("is nested more than " + std::to_string(kMaxDepth) + " levels deep");
      }
      done.cost = f.cost;
      // The contents are moved out of the frame here, before `pop_back` destroys it and leaves `f`
      // dangling.
      done.value = dict ? Value(std::move(f.entries)) : Value(std::move(f.items));
      done.state = State::Done;
      stack_.pop_back();
    }
    return true;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::uint64_t budget_ = 0;
  unsigned offsetSize_ = 0;
  unsigned refSize_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t top_ = 0;
  std::uint64_t tableOffset_ = 0;
  // Slots exist only for the objects reached; slotOf_ maps an object to its slot (index + 1).
  Slot& slot(std::uint64_t object) {
    std::uint32_t& index = slotOf_[static_cast<std::size_t>(object)];
    // 0 means that no slot exists yet, which is why the stored index is one too high.
    if (index == 0) {
      slots_.emplace_back();
      index = static_cast<std::uint32_t>(slots_.size());
    }
    return slots_[index - 1];
  }

  std::vector<std::uint32_t> slotOf_;
  std::deque<Slot> slots_;  // references stay valid as slots are added
  std::vector<Frame> stack_;
  bool pushed_ = false;
  std::string error_;
};

// ---- Writing ---------------------------------------------------------------------------------

unsigned bytesFor(std::uint64_t n) {
  // 0 and 255 need 1 byte, 256 needs 2. Stopping at 8 also avoids a shift by 64 bits, which is
  // undefined.
  unsigned bytes = 1;
  while (bytes < 8 && (n >> (8 * bytes)) != 0) ++bytes;
  return bytes;
}

void putBigEndian(Bytes& out, std::uint64_t v, unsigned n) {
  // Emits the highest of the `n` bytes first; anything of `v` above them is dropped, so callers
  // pick a sufficient width.
  for (unsigned i = n; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A non-negative integer in the smallest of 1, 2, 4 or 8 bytes; above INT64_MAX in 16 bytes.
void putUnsigned(Bytes& out, std::uint64_t v) {
  // 200 fits in one byte because the 1, 2 and 4 byte forms are unsigned. The 8-byte form is
  // signed, hence the longer form for the largest values.
  if (v <= 0xFF) {
    out.push_back(0x10);
    putBigEndian(out, v, 1);
  } else if (v <= 0xFFFF) {
    out.push_back(0x11);
    putBigEndian(out, v, 2);
  } else if (v <= 0xFFFFFFFFu) {
    out.push_back(0x12);
    putBigEndian(out, v, 4);
  } else if (v <= static_cast<std::uint64_t>(INT64_MAX)) {
    out.push_back(0x13);
    putBigEndian(out, v, 8);
  } else {
    out.push_back(0x14);
    putBigEndian(out, 0, 8);
    putBigEndian(out, v, 8);
  }
}

void putMarker(Bytes& out, std::uint8_t type, std::uint64_t count) {
  // 15 already needs the separate count, as a nibble of 15 announces it: 14 ASCII characters start
  // with 5E, 15 with 5F 10 0F.
  if (count < 15) {
    out.push_back(static_cast<std::uint8_t>((type << 4) | count));
  } else {
    out.push_back(static_cast<std::uint8_t>((type << 4) | 0x0F));
    putUnsigned(out, count);
  }
}

// Pure ASCII as single bytes, anything else as UTF-16 (the text is known to be valid UTF-8).
void putString(Bytes& out, const std::string& s) {
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    putMarker(out, kAscii, s.size());
    out.insert(out.end(), s.begin(), s.end());
    return;
  }
  std::vector<std::uint16_t> units;
  units.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length, and the loop below reads that many bytes unchecked,
    // so it depends on valid UTF-8. E2 82 AC becomes the single unit 20AC.
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    std::uint32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    if (c >= 0x10000) {
      // Splits the code point into a surrogate pair: U+1F600 leaves 0xF600, which gives D83D and
      // DE00.
      c -= 0x10000;
      units.push_back(static_cast<std::uint16_t>(0xD800 + (c >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      units.push_back(static_cast<std::uint16_t>(c));
    }
  }
  // The count is in units, not bytes or characters: U+1F600 counts as 2 and takes 4 bytes.
  putMarker(out, kUtf16, units.size());
  for (std::uint16_t u : units) putBigEndian(out, u, 2);
}

class Writer {
 public:
  Bytes write(const Value& root) {
    collect(root);
    // Sized for the highest object number, so 256 objects still have one-byte references. The root
    // is present by now, so the subtraction cannot wrap.
    const unsigned refSize = bytesFor(objects_.size() - 1);
    Bytes out(kMagic.begin(), kMagic.end());
    std::vector<std::uint64_t> offsets;
    offsets.reserve(objects_.size());
    // Containers refer to object numbers, all assigned by `collect`, so one pass suffices and each
    // offset is noted just before its object is written.
    for (const Object& o : objects_) {
      offsets.push_back(out.size());
      encode(out, o, refSize);
    }
    const std::uint64_t tableOffset = out.size();
    // The table comes after every object, so a width that holds its offset holds all of theirs.
    // The trailer uses the same number.
    const unsigned offsetSize = bytesFor(tableOffset);
    for (std::uint64_t offset : offsets) putBigEndian(out, offset, offsetSize);
    out.insert(out.end(), 6, 0);  // unused, sort version
    out.push_back(static_cast<std::uint8_t>(offsetSize));
    out.push_back(static_cast<std::uint8_t>(refSize));
    putBigEndian(out, objects_.size(), 8);
    putBigEndian(out, 0, 8);  // the top object is the first one
    putBigEndian(out, tableOffset, 8);
    return out;
  }

 private:
  struct Object {
    // Points into the caller's value, which must stay alive and unchanged until writing ends.
    const Value* value = nullptr;
    const std::string* key = nullptr;  // a dictionary key (value is null then)
    std::vector<std::uint64_t> refs;
  };

  std::uint64_t add(const Value* value, const std::string* key) {
    // Strings alone are merged; equal numbers, dates, data and containers each get an object of
    // their own.
    const std::string* text = key != nullptr ? key : value->stringPtr();
    if (text != nullptr) {  // equal strings (keys included) are written once
      auto it = strings_.find(*text);
      if (it != strings_.end()) return it->second;
    }
    objects_.push_back(Object{value, key, {}});
    const std::uint64_t id = objects_.size() - 1;
    if (text != nullptr) strings_.emplace(*text, id);
    return id;
  }

  // Numbers the objects breadth-first; no recursion, whatever the nesting.
  void collect(const Value& root) {
    // The root becomes object 0, the number the trailer names as the top object.
    add(&root, nullptr);
    // The list is its own queue: it grows while the loop runs, and the loop ends when no container
    // adds more.
    for (std::size_t i = 0; i < objects_.size(); ++i) {
      const Value* v = objects_[i].value;
      if (v == nullptr) continue;
      std::vector<std::uint64_t> refs;
      if (const ValueArray* items = v->arrayPtr()) {
        refs.reserve(items->size());
        for (const Value& item : *items) refs.push_back(add(&item, nullptr));
      } else if (const ValueDict* entries = v->dictPtr()) {
        refs.reserve(2 * entries->size());
        // All keys come first, then the values in the same iteration order, so that key k and
        // value k belong together as the Reader expects.
        for (const auto& entry : *entries) refs.push_back(add(nullptr, &entry.first));
        for (const auto& entry : *entries) refs.push_back(add(&entry.second, nullptr));
      }
      // Stored through the index, since `add` may have reallocated the list and a reference taken
      // earlier would dangle.
      objects_[i].refs = std::move(refs);
    }
  }

  static void encode(Bytes& out, const Object& o, unsigned refSize) {
    if (o.key != nullptr) return putString(out, *o.key);
    const Value& v = *o.value;
    switch (v.kind()) {
      case Value::Kind::Bool:
        out.push_back(*v.asBool() ? 0x09 : 0x08);
        break;
      case Value::Kind::Int:
      case Value::Kind::UInt:
        // Negative numbers need the signed 8-byte form: -1 is written as 13 and eight FF bytes. A
        // value too large for a signed integer takes the other branch.
        if (auto i = v.asInt64(); i && *i < 0) {
          out.push_back(0x13);
          putBigEndian(out, static_cast<std::uint64_t>(*i), 8);
        } else {
          putUnsigned(out, *v.asUInt64());
        }
        break;
      case Value::Kind::Real:
        // Written as 8 bytes at all times, so a real read from the 4-byte form comes back out
        // wider.
        out.push_back(0x23);
        putBigEndian(out, std::bit_cast<std::uint64_t>(*v.asDouble()), 8);
        break;
      case Value::Kind::Date:
        out.push_back(0x33);
        putBigEndian(out, std::bit_cast<std::uint64_t>(v.asDate()->timeIntervalSinceReferenceDate()),
                     8);
        break;
      case Value::Kind::String:
        putString(out, *v.stringPtr());
        break;
      case Value::Kind::Data:
        putMarker(out, kData, v.bytesPtr()->size());
        out.insert(out.end(), v.bytesPtr()->begin(), v.bytesPtr()->end());
        break;
      case Value::Kind::Array:
      case Value::Kind::Dict:
        // A dictionary has two references per entry, so its count is half of them: 3 entries have
        // 6 references and the marker D3.
        putMarker(out, v.isArray() ? kArray : kDict, v.isArray() ? o.refs.size() : o.refs.size() / 2);
        for (std::uint64_t ref : o.refs) putBigEndian(out, ref, refSize);
        break;
      case Value::Kind::None:
      case Value::Kind::Null:
        break;  // refused before writing
    }
  }

  std::vector<Object> objects_;
  // The views refer to text in the caller's value, not in `objects_`, so they stay valid when that
  // list grows.
  std::unordered_map<std::string_view, std::uint64_t> strings_;
};

}  // namespace

CodingResult<Value> readBinary(std::string_view bytes) { return Reader(bytes).read(); }

CodingResult<Bytes> writeBinary(const Value& value) {
  // Has to come first, because `encode` writes no byte for None or Null and their offsets would
  // then point at whatever follows.
  if (auto reason = unwritableReason(value, false)) return CodingResult<Bytes>::failure(*reason);
  return Writer().write(value);
}

}  // namespace platform::plist_detail

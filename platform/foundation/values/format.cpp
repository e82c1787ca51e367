/*
 * Prints a format string with typed arguments. formatArgsInto copies literal text, parses each
 * conversion into a Spec and hands out the arguments in order, one per conversion.
 * appendConversion makes sure that an argument is left and tries appendPlain, which writes the
 * common cases straight into the output; what that declines goes to convert, which checks the
 * argument's kind and builds a separate string, partly with the C library. A mismatch throws
 * FormatError, and the output then keeps what was appended before it.
 */
#include "platform/foundation/values/format.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>
#include <cstdint>
#include <cstdio>

namespace platform::format_detail {

namespace {

// For integers, Char and Short narrow the value, None narrows it to int, and the rest keep its 64
// bits.
enum class Length { None, Char, Short, Long, LongLong, Size, PtrDiff, IntMax, LongDouble };

// The views point into the format string and are valid only as long as it is. A width or precision
// of -1 means not given, which differs from a precision of 0.
struct Spec {
  std::string_view flags;  // as written in the format
  int width = -1;
  int precision = -1;
  Length length = Length::None;
  char conversion = 0;
  std::string_view text;  // the whole conversion as written, for messages
};

// Upper limit for width and precision: larger numbers are read as this one, which bounds the
// padding and the digits cFormat has to place.
constexpr int kMaxWidth = 1 << 16;
constexpr std::size_t kMaxFlags = 64;

// Takes the index from 0 and prints it from 1. It does not return, so callers may rely on the
// checked condition afterwards.
[[noreturn]] void fail(const Spec& spec, std::size_t index, const std::string& what) {
  throw FormatError("format conversion \"" + std::string(spec.text) + "\" (argument " +
                    std::to_string(index + 1) + ") " + what);
}

const char* kindName(const Arg& a) {
  switch (a.kind) {
    case Arg::Kind::Signed:
      return a.isBool ? "a Boolean" : "a signed integer";
    case Arg::Kind::Unsigned:
      return "an unsigned integer";
    case Arg::Kind::Real:
      return "a floating-point number";
    case Arg::Kind::Text:
      return "text";
    case Arg::Kind::Pointer:
      return "a pointer";
    case Arg::Kind::Object:
      return "an object";
  }
  return "an unknown argument";
}

// The C conversion for `spec`, e.g. "%-8.3lld", built in `out` (of at least 96 characters: width
// and precision have at most six digits each; flags repeated beyond kMaxFlags characters change
// nothing).
void cFormat(const Spec& spec, const char* lengthAndConversion, char* out, std::size_t size) {
  // With the flags cut, the longest result fits the caller's 96 characters: 1 for the percent
  // sign, 64 flags, 5 digits, a point, 5 digits, 3 letters and the null make 80.
  std::string_view flags = spec.flags.substr(0, kMaxFlags);
  char* at = out;
  char* const end = out + size;
  *at++ = '%';
  at = std::copy(flags.begin(), flags.end(), at);
  if (spec.width >= 0) at = std::to_chars(at, end, spec.width).ptr;
  if (spec.precision >= 0) {
    *at++ = '.';
    at = std::to_chars(at, end, spec.precision).ptr;
  }
  // Stops one short of the end to keep room for the null; to_chars writes none.
  for (const char* c = lengthAndConversion; *c != '\0' && at + 1 < end; ++c) *at++ = *c;
  *at = '\0';
}

// The C library's text for one conversion, appended to `out`: into a buffer on the stack, and only
// a longer text a second time into its own room.
template <class V>
void appendC(std::string& out, const Spec& spec, const char* lengthAndConversion, V value) {
  char cfmt[96];
  cFormat(spec, lengthAndConversion, cfmt, sizeof cfmt);
  char text[128];
  // The type of value must be the one the conversion letters name, such as long long for "lld", as
  // variable arguments are not converted. The result is the full length even when the text was
  // cut.
  const int n = std::snprintf(text, sizeof text, cfmt, value);
  if (n < 0) {
    throw FormatError("format conversion \"" + std::string(cfmt) + "\" could not be printed");
  }
  const auto length = static_cast<std::size_t>(n);
  // At most 127 characters fit, as the null takes the last place.
  if (length < sizeof text) {
    out.append(text, length);
    return;
  }
  const std::size_t start = out.size();
  // One character more than the text, for the null that snprintf writes; the resize after it takes
  // it off again.
  out.resize(start + length + 1);
  std::snprintf(out.data() + start, length + 1, cfmt, value);
  out.resize(start + length);
}

template <class V>
std::string printC(const Spec& spec, const char* lengthAndConversion, V value) {
  std::string out;
  appendC(out, spec, lengthAndConversion, value);
  return out;
}

// A conversion with no flags, width or precision: printed here, without the C library's parser.
bool isPlain(const Spec& spec) {
  return spec.flags.empty() && spec.width < 0 && spec.precision < 0;
}

template <class V>
void appendInteger(std::string& out, V value, int base = 10) {
  // Enough for 64 bits in the bases used: 20 characters in decimal with the sign, 22 in octal.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, base).ptr;
  out.append(digits, end);
}

template <class V>
std::string printInteger(V value, int base, bool upper = false) {
  std::string out;
  appendInteger(out, value, base);
  if (upper) {
    // to_chars gives lower-case hexadecimal letters, so "%X" raises them here.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// Width counts bytes, not letters. The fill is blanks even with the "0" flag, and "-" puts it on
// the right: "%5s" of "abc" gets two blanks in front.
std::string pad(const Spec& spec, std::string text) {
  if (spec.width > 0 && text.size() < static_cast<std::size_t>(spec.width)) {
    const std::string fill(static_cast<std::size_t>(spec.width) - text.size(), ' ');
    const bool left = spec.flags.find('-') != std::string_view::npos;
    text = left ? text + fill : fill + text;
  }
  return text;
}

// Reads the member that matches the kind and then converts, so an unsigned value above the signed
// range comes out negative. Callers check isInteger first.
long long asSigned(const Arg& a) {
  return a.kind == Arg::Kind::Signed ? a.i : static_cast<long long>(a.u);
}

unsigned long long asUnsigned(const Arg& a) {
  return a.kind == Arg::Kind::Unsigned ? a.u : static_cast<unsigned long long>(a.i);
}

bool isInteger(const Arg& a) {
  return a.kind == Arg::Kind::Signed || a.kind == Arg::Kind::Unsigned;
}

// Narrows as the written length says before printing: 300 with "%hhd" keeps its low 8 bits and
// prints 44.
std::string formatSigned(const Spec& spec, const Arg& a) {
  long long v = asSigned(a);
  switch (spec.length) {
    case Length::Char:
      v = static_cast<signed char>(v);
      break;
    case Length::Short:
      v = static_cast<short>(v);
      break;
    case Length::None:
      v = static_cast<int>(v);
      break;
    default:
      break;  // every other length is 64 bits wide here
  }
  if (isPlain(spec)) return printInteger(v, 10);
  // The value is a long long by now whatever length was written, so the C conversion is "lld".
  return printC(spec, "lld", v);
}

std::string formatUnsigned(const Spec& spec, const Arg& a) {
  // Negative arguments wrap and are then narrowed: -1 prints 255 with "%hhu" and 4294967295 with
  // "%u".
  unsigned long long v = asUnsigned(a);
  switch (spec.length) {
    case Length::Char:
      v = static_cast<unsigned char>(v);
      break;
    case Length::Short:
      v = static_cast<unsigned short>(v);
      break;
    case Length::None:
      v = static_cast<unsigned int>(v);
      break;
    default:
      break;
  }
  if (isPlain(spec)) {
    const int base = spec.conversion == 'u' ? 10 : spec.conversion == 'o' ? 8 : 16;
    return printInteger(v, base, spec.conversion == 'X');
  }
  // The C library applies flags, width and precision here, such as the prefix that "#" asks for.
  const char conv[] = {'l', 'l', spec.conversion, '\0'};
  return printC(spec, conv, v);
}

std::string formatText(const Spec& spec, const Arg& a) {
  std::string text = a.nullText ? std::string("(null)") : std::string(a.text);
  // Precision cuts before the width pads: "%6.3s" of "abcdef" gives three blanks and "abc".
  if (spec.precision >= 0 && text.size() > static_cast<std::size_t>(spec.precision)) {
    text.resize(static_cast<std::size_t>(spec.precision));
  }
  return pad(spec, std::move(text));
}

// The text for "%@", which takes arguments of each kind. A real prints as Value describes it, not
// with the six decimals of "%f".
std::string describeArg(const Spec& spec, std::size_t index, const Arg& a) {
  switch (a.kind) {
    case Arg::Kind::Signed:
      return a.isBool ? (a.i != 0 ? "1" : "0") : std::to_string(a.i);
    case Arg::Kind::Unsigned:
      return std::to_string(a.u);
    case Arg::Kind::Real:
      return Value(a.d).description();
    case Arg::Kind::Text:
      return a.nullText ? std::string("(null)") : std::string(a.text);
    case Arg::Kind::Pointer:
      if (a.address == nullptr) return "(null)";
      if (a.describeFn == nullptr) fail(spec, index, "expects a printable object, got a pointer");
      return a.describeFn(a.target);
    case Arg::Kind::Object:
      return a.describeFn(a.target);
  }
  return {};
}

// Handles what appendPlain declined. The kind is checked before a member of the argument is read,
// so a mismatch ends in an error instead of a wrong number.
std::string convert(const Spec& spec, std::size_t index, const Arg& a) {
  switch (spec.conversion) {
    case 'd':
    case 'i':
      if (!isInteger(a)) fail(spec, index, std::string("expects an integer, got ") + kindName(a));
      return formatSigned(spec, a);
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      if (!isInteger(a)) fail(spec, index, std::string("expects an integer, got ") + kindName(a));
      return formatUnsigned(spec, a);
    case 'c': {
      if (!isInteger(a)) fail(spec, index, std::string("expects a character, got ") + kindName(a));
      // Only the low byte counts: 321 prints "A" (65). A zero adds one null character, because
      // appendC goes by the length and not by the terminator.
      return printC(spec, "c", static_cast<int>(static_cast<unsigned char>(asSigned(a))));
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A': {
      // Integers are not converted: "%f" with the integer 3 throws.
      if (a.kind != Arg::Kind::Real) {
        fail(spec, index, std::string("expects a floating-point number, got ") + kindName(a));
      }
      const char conv[] = {spec.conversion, '\0'};
      // The length is not passed on, so "%Lf" prints the same as "%f".
      return printC(spec, conv, a.d);
    }
    case 's':
      // A null pointer of whatever type counts as a missing text and prints "(null)".
      if (a.kind != Arg::Kind::Text && !(a.kind == Arg::Kind::Pointer && a.address == nullptr)) {
        fail(spec, index, std::string("expects text, got ") + kindName(a));
      }
      if (a.kind == Arg::Kind::Pointer) return pad(spec, "(null)");
      return formatText(spec, a);
    case '@':
      return pad(spec, describeArg(spec, index, a));
    case 'p': {
      // A text qualifies only if it carries an address or stands for a null one.
      const bool pointer = a.kind == Arg::Kind::Pointer ||
                           (a.kind == Arg::Kind::Text && (a.address != nullptr || a.nullText));
      if (!pointer) fail(spec, index, std::string("expects a pointer, got ") + kindName(a));
      const auto bits = reinterpret_cast<std::uintptr_t>(a.address);
      // Written by hand because the C library's "%p" differs between platforms; null gives "0x0".
      return pad(spec, "0x" + printInteger(static_cast<unsigned long long>(bits), 16));
    }
    default:
      fail(spec, index, "is not supported");
  }
}

// Whether the length names a 64-bit integer here (no narrowing).
bool isWideLength(Length length) {
  return length == Length::Long || length == Length::LongLong || length == Length::Size ||
         length == Length::PtrDiff || length == Length::IntMax;
}

// A real's "%f", "%e" or "%g" without flags or width, precision as given: the text printf gives in
// the C locale (std::to_chars is specified so), without the C library's parser and its locale.
// False when the text would not fit the buffer on the stack.
bool appendReal(std::string& out, const Spec& spec, double value) {
  std::chars_format style;
  switch (spec.conversion) {
    case 'f':
      style = std::chars_format::fixed;
      break;
    case 'e':
      style = std::chars_format::scientific;
      break;
    case 'g':
      style = std::chars_format::general;
      break;
    // The other letters for reals, such as "G" and "a", are left to convert.
    default:
      return false;
  }
  // The largest double needs 317 characters with six decimals: a sign, 309 digits, the point and
  // the decimals. Only a high precision goes beyond the buffer.
  char text[400];
  // Six decimals are printf's default; to_chars has to be given the number.
  const int precision = spec.precision < 0 ? 6 : spec.precision;
  const auto [end, error] = std::to_chars(text, text + sizeof text, value, style, precision);
  if (error != std::errc()) return false;
  out.append(text, end);
  return true;
}

// The commonest conversions, those without flags or width (and without precision but for reals),
// appended in place when the argument suits them: false leaves everything else (and every error)
// to convert().
bool appendPlain(std::string& out, const Spec& spec, const Arg& a) {
  // Each branch must decide before it appends: after false, convert writes the whole text, and a
  // part already appended would stay in front of it.
  if (!spec.flags.empty() || spec.width >= 0) return false;
  if (a.kind == Arg::Kind::Real && spec.length != Length::Char && spec.length != Length::Short) {
    // For other letters appendReal answers false, so "%@" goes on to describeArg and "%d" to the
    // mismatch error.
    return appendReal(out, spec, a.d);
  }
  // For integers a precision means a minimum of digits and for text a cut; convert does both.
  if (spec.precision >= 0) return false;
  if (isWideLength(spec.length) && isInteger(a)) {
    switch (spec.conversion) {
      case 'd':
      case 'i':
        appendInteger(out, asSigned(a));
        return true;
      case 'u':
        appendInteger(out, asUnsigned(a));
        return true;
      default:
        return false;
    }
  }
  // The short lengths need the narrowing in formatSigned and formatUnsigned.
  if (spec.length != Length::None) return false;
  switch (spec.conversion) {
    case 'u':
      if (!isInteger(a)) return false;
      // The cast narrows to 32 bits, as formatUnsigned does for a conversion without a length; the
      // two must agree.
      appendInteger(out, static_cast<unsigned int>(asUnsigned(a)));
      return true;
    case '@':
      if (a.kind == Arg::Kind::Text && !a.nullText) {
        out.append(a.text);
        return true;
      }
      if (a.kind == Arg::Kind::Signed && !a.isBool) {
        appendInteger(out, a.i);
        return true;
      }
      if (a.kind == Arg::Kind::Unsigned) {
        appendInteger(out, a.u);
        return true;
      }
      // A null pointer is kept out, because convert prints it as "(null)" without calling
      // describeFn.
      if (a.describeFn != nullptr && (a.kind == Arg::Kind::Object || a.address != nullptr)) {
        // appendFn writes into the output directly and saves the temporary string that describeFn
        // returns.
        if (a.appendFn != nullptr) {
          a.appendFn(out, a.target);
        } else {
          out += a.describeFn(a.target);
        }
        return true;
      }
      return false;
    case 's':
      if (a.kind != Arg::Kind::Text || a.nullText) return false;
      out.append(a.text);
      return true;
    case 'd':
    case 'i':
      if (!isInteger(a)) return false;
      appendInteger(out, static_cast<int>(asSigned(a)));
      return true;
    case 'p':
      if (a.kind != Arg::Kind::Pointer) return false;
      out.append("0x");
      appendInteger(
          out, static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(a.address)), 16);
      return true;
    default:
      return false;
  }
}

// A conversion letter that is a whole conversion right after "%" (no flag, width, precision or
// length can come first).
bool isPlainConversion(char c) {
  // A letter left out here, such as "x", costs only the full parse. A flag or length letter must
  // not be added, as it would be taken for the whole conversion.
  return c == '@' || c == 's' || c == 'd' || c == 'i' || c == 'u' || c == 'p' || c == 'f';
}

// The text of argument `index` for `spec`, appended to `out`.
void appendConversion(std::string& out, const Spec& spec, std::size_t index, const Arg* args,
                      std::size_t count) {
  // Too few arguments are an error; surplus ones are ignored, as nothing compares the counts at
  // the end.
  if (index >= count) {
    throw FormatError("format conversion \"" + std::string(spec.text) + "\" (argument " +
                      std::to_string(index + 1) + ") has no argument");
  }
  if (!appendPlain(out, spec, args[index])) out += convert(spec, index, args[index]);
}

}  // namespace

void formatArgsInto(std::string& out, std::string_view fmt, const Arg* args, std::size_t count) {
  // A guess of 16 characters for each argument to avoid repeated growth; longer texts still grow
  // the string.
  out.reserve(out.size() + fmt.size() + 16 * count);
  std::size_t next = 0;
  std::size_t pos = 0;
  while (pos < fmt.size()) {
    const std::size_t percent = fmt.find('%', pos);
    if (percent == std::string_view::npos) {
      out.append(fmt.substr(pos));
      break;
    }
    out.append(fmt.substr(pos, percent - pos));
    std::size_t p = percent + 1;
    // Only two adjacent signs print a percent sign, and they take no argument; "%5%" is an error.
    if (p < fmt.size() && fmt[p] == '%') {
      out += '%';
      pos = p + 1;
      continue;
    }
    Spec spec;
    // The commonest conversion, a letter right after the sign, skips the parsing below.
    if (p < fmt.size() && isPlainConversion(fmt[p])) {
      spec.conversion = fmt[p++];
      spec.text = fmt.substr(percent, 2);
      appendConversion(out, spec, next++, args, count);
      pos = p;
      continue;
    }
    // "0" is taken as a flag before the width is read: "%08d" has the flag "0" and the width 8.
    const auto isFlag = [](char c) {
      return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
    };
    const std::size_t flagsBegin = p;
    while (p < fmt.size() && isFlag(fmt[p])) ++p;
    spec.flags = fmt.substr(flagsBegin, p - flagsBegin);
    // Leaves the target alone when no digit follows. "*" is not read as a width: it becomes the
    // conversion letter and is refused as unsupported.
    auto digits = [&](int& target) {
      if (p >= fmt.size() || fmt[p] < '0' || fmt[p] > '9') return;
      long long v = 0;
      while (p < fmt.size() && fmt[p] >= '0' && fmt[p] <= '9') {
        v = v * 10 + (fmt[p++] - '0');
        // Held at the limit on each digit, so a long run of digits is read to its end without
        // overflow.
        if (v > kMaxWidth) v = kMaxWidth;
      }
      target = static_cast<int>(v);
    };
    digits(spec.width);
    if (p < fmt.size() && fmt[p] == '.') {
      ++p;
      // Set before the digits are read, so a point alone means zero: "%.f" prints no decimals.
      spec.precision = 0;
      digits(spec.precision);
    }
    auto take = [&](char c) {
      if (p < fmt.size() && fmt[p] == c) {
        ++p;
        return true;
      }
      return false;
    };
    if (take('h')) {
      // A second "h" is tried only after the first, which tells "hh" from "h"; "l" works the same
      // way.
      spec.length = take('h') ? Length::Char : Length::Short;
    } else if (take('l')) {
      spec.length = take('l') ? Length::LongLong : Length::Long;
    } else if (take('q')) {
      spec.length = Length::LongLong;
    } else if (take('z')) {
      spec.length = Length::Size;
    } else if (take('t')) {
      spec.length = Length::PtrDiff;
    } else if (take('j')) {
      spec.length = Length::IntMax;
    } else if (take('L')) {
      spec.length = Length::LongDouble;
    }
    // The format stops before a conversion letter, as in "%5" or with a single percent sign at the
    // end.
    if (p >= fmt.size()) {
      spec.text = fmt.substr(percent);
      throw FormatError("format ends inside the conversion \"" + std::string(spec.text) + "\"");
    }
    spec.conversion = fmt[p++];
    spec.text = fmt.substr(percent, p - percent);
    appendConversion(out, spec, next++, args, count);
    pos = p;
  }
}

std::string formatArgs(std::string_view fmt, const Arg* args, std::size_t count) {
  std::string out;
  formatArgsInto(out, fmt, args, count);
  return out;
}

}  // namespace platform::format_detail

namespace platform {

void appendFixed(std::string& out, double value) {
  // No precision is set, which gives six decimals: 1.5 becomes "1.500000". appendReal leaves the
  // output untouched when it fails, so appendC can write the whole text.
  format_detail::Spec spec;
  spec.conversion = 'f';
  if (!format_detail::appendReal(out, spec, value)) format_detail::appendC(out, spec, "f", value);
}

}  // namespace platform

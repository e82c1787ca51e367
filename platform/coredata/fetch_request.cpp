/*
 * Turns predicate format text into a tree of NSPredicate nodes and renders such a tree as text
 * again. predicateWithFormat runs a FormatReader once; its methods descend from OR through AND and
 * NOT to a parenthesised group, a constant or one comparison, sharing a position in the text and
 * an index into the arguments. An argument goes straight into its comparison node as a value and
 * is never read as format text. The factories fill a new node and hand it out as pointer to const.
 */
#include "platform/coredata/fetch_request.h"

#include <cctype>

#include "platform/runtime/exception.h"

namespace platform {
namespace {

// Must not return: readPrimary, for one, goes on to use an operator that stays unset when none was
// recognised.
[[noreturn]] void unreadable(std::string_view format, const std::string& why) {
  NSException::raise(NSInvalidArgumentException,
                     "Unable to parse the format string \"" + std::string(format) + "\": " + why);
}

// A recursive-descent reader of the predicate formats listed in the header.
class FormatReader {
 public:
  // The format is kept as a view, so its text must outlive the reader; the arguments are owned.
  FormatReader(std::string_view format, ValueArray arguments)
      : format_(format), arguments_(std::move(arguments)) {}

  // Succeeds only when the text and the arguments are both used up. "a == %@ b" reads the
  // comparison and then raises with "unexpected text at 8".
  std::shared_ptr<const NSPredicate> read() {
    auto predicate = readOr();
    skipBlanks();
    if (at_ != format_.size()) unreadable(format_, "unexpected text at " + std::to_string(at_));
    if (next_ != arguments_.size()) unreadable(format_, "more arguments than placeholders");
    return predicate;
  }

 private:
  void skipBlanks() {
    while (at_ < format_.size() && std::isspace(static_cast<unsigned char>(format_[at_]))) ++at_;
  }
  // The dot counts as part of a word, so a key path such as "dbSession.visitorId" is peeked and
  // taken in one piece.
  static bool wordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.';
  }
  // The next word (ASCII letters, digits, "_", "."), without taking it. The keywords are tried
  // one after another at one place: its end is found once.
  std::string_view peekWord() {
    skipBlanks();
    // The format never changes, so the start position alone tells whether the cached end still
    // holds. wordAt_ begins as npos, which makes the first call scan.
    if (wordAt_ != at_) {
      wordAt_ = at_;
      wordEnd_ = at_;
      while (wordEnd_ < format_.size() && wordCharacter(format_[wordEnd_])) ++wordEnd_;
    }
    return format_.substr(at_, wordEnd_ - at_);
  }
  // Only a is folded to upper case, so b must already be upper case.
  static bool sameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
    }
    return true;
  }
  // Compares the whole word, so a key like "order" is not mistaken for OR. peekWord has already
  // moved at_ past the blanks, so adding the length lands just behind the word; on a mismatch only
  // blanks are consumed.
  bool takeWord(std::string_view upper) {
    if (!sameWord(peekWord(), upper)) return false;
    at_ += upper.size();
    return true;
  }
  // Matches a mere prefix, unlike takeWord, so callers must try a longer symbol before a shorter
  // one that begins it.
  bool takeSymbol(std::string_view symbol) {
    skipBlanks();
    if (format_.substr(at_, symbol.size()) != symbol) return false;
    at_ += symbol.size();
    return true;
  }

  // Each part is a complete AND chain, which makes AND bind tighter: "a == %@ OR b == %@ AND c ==
  // %@" becomes OR(a, AND(b, c)). A single part is returned as it is, without an OR node around
  // it.
  std::shared_ptr<const NSPredicate> readOr() {
    std::vector<std::shared_ptr<const NSPredicate>> parts{readAnd()};
    while (takeWord("OR") || takeSymbol("||")) parts.push_back(readAnd());
    return parts.size() == 1 ? parts.front() : NSPredicate::orPredicateWithSubpredicates(std::move(parts));
  }
  std::shared_ptr<const NSPredicate> readAnd() {
    std::vector<std::shared_ptr<const NSPredicate>> parts{readNot()};
    while (takeWord("AND") || takeSymbol("&&")) parts.push_back(readNot());
    return parts.size() == 1 ? parts.front() : NSPredicate::andPredicateWithSubpredicates(std::move(parts));
  }
  // NOT covers only the next primary: "NOT a == %@ AND b == %@" is AND(NOT a, b). A repeated NOT
  // nests.
  std::shared_ptr<const NSPredicate> readNot() {
    skipBlanks();
    if (takeWord("NOT")) return NSPredicate::notPredicateWithSubpredicate(readNot());
    // A "!" that starts "!=" is no negation; it is left for readPrimary, which raises because a
    // key is missing.
    if (at_ < format_.size() && format_[at_] == '!' && format_.substr(at_, 2) != "!=") {
      ++at_;
      return NSPredicate::notPredicateWithSubpredicate(readNot());
    }
    return readPrimary();
  }
  std::shared_ptr<const NSPredicate> readPrimary() {
    if (takeSymbol("(")) {
      auto inner = readOr();
      if (!takeSymbol(")")) unreadable(format_, "missing \")\"");
      return inner;
    }
    // The constants are tried before keys and in any letter case, so an attribute of either name
    // cannot be used as a key here.
    if (takeWord("TRUEPREDICATE")) return NSPredicate::predicateWithValue(true);
    if (takeWord("FALSEPREDICATE")) return NSPredicate::predicateWithValue(false);
    std::string_view key = peekWord();
    // Refuses "1a", ".a", "a." and "a..b". The word is only peeked at, so the position in the
    // message is where it starts.
    if (key.empty() || std::isdigit(static_cast<unsigned char>(key.front())) || key.front() == '.' ||
        key.back() == '.' || key.find("..") != std::string_view::npos) {
      unreadable(format_, "expected a key at " + std::to_string(at_));
    }
    at_ += key.size();
    NSPredicate::Operator op;
    // "==" comes first; taking "=" from it would leave a second "=" where %@ is expected.
    if (takeSymbol("==") || takeSymbol("=")) {
      op = NSPredicate::Operator::equal;
    } else if (takeSymbol("!=") || takeSymbol("<>")) {
      op = NSPredicate::Operator::notEqual;
    } else if (takeWord("IN")) {
      op = NSPredicate::Operator::in;
    } else {
      unreadable(format_, "expected ==, != or IN at " + std::to_string(at_));
    }
    if (!takeSymbol("%@")) unreadable(format_, "expected %@ at " + std::to_string(at_));
    if (next_ >= arguments_.size()) unreadable(format_, "fewer arguments than placeholders");
    // Arguments are used strictly from left to right, one per placeholder; read() compares next_
    // with their number at the end.
    Value value = arguments_[next_++];
    if (op == NSPredicate::Operator::in && !value.isArray()) {
      NSException::raise(NSInvalidArgumentException,
                         "The right side of IN must be a collection (" + std::string(key) + ")");
    }
    return NSPredicate::comparison(std::string(key), op, std::move(value));
  }

  std::string_view format_;
  ValueArray arguments_;
  std::size_t at_ = 0;
  std::size_t next_ = 0;
  std::size_t wordAt_ = std::string_view::npos;  // where the word ending at wordEnd_ starts
  std::size_t wordEnd_ = 0;
};

// Text is quoted without escaping and lists are rendered recursively, as in {"A", {1, 2}}.
// FormatReader accepts only %@ on the right side, so this output is for people and cannot be
// parsed back.
std::string valueFormat(const Value& value) {
  if (value.isString()) return "\"" + *value.stringPtr() + "\"";
  if (value.isArray()) {
    std::string text = "{";
    for (std::size_t i = 0; i < value.size(); ++i) text += (i ? ", " : "") + valueFormat(value[i]);
    return text + "}";
  }
  if (value.isNone() || value.isNull()) return "nil";
  return value.description();
}

}  // namespace

std::shared_ptr<const NSPredicate> NSPredicate::predicateWithFormat(std::string_view format,
                                                                    ValueArray arguments) {
  return FormatReader(format, std::move(arguments)).read();
}

std::shared_ptr<const NSPredicate> NSPredicate::predicateWithValue(bool value) {
  auto p = std::make_shared<NSPredicate>();
  p->kind_ = value ? Kind::truePredicate : Kind::falsePredicate;
  return p;
}

// Does not check the value against the operator. The test that IN has a list is in readPrimary, so
// a direct caller must pass an array itself.
std::shared_ptr<const NSPredicate> NSPredicate::comparison(std::string keyPath, Operator op, Value value) {
  auto p = std::make_shared<NSPredicate>();
  p->kind_ = Kind::comparison;
  p->keyPath_ = std::move(keyPath);
  p->op_ = op;
  p->value_ = std::move(value);
  return p;
}

std::shared_ptr<const NSPredicate> NSPredicate::andPredicateWithSubpredicates(
    std::vector<std::shared_ptr<const NSPredicate>> subpredicates) {
  auto p = std::make_shared<NSPredicate>();
  p->kind_ = Kind::andPredicate;
  p->subpredicates_ = std::move(subpredicates);
  return p;
}

std::shared_ptr<const NSPredicate> NSPredicate::orPredicateWithSubpredicates(
    std::vector<std::shared_ptr<const NSPredicate>> subpredicates) {
  auto p = std::make_shared<NSPredicate>();
  p->kind_ = Kind::orPredicate;
  p->subpredicates_ = std::move(subpredicates);
  return p;
}

std::shared_ptr<const NSPredicate> NSPredicate::notPredicateWithSubpredicate(
    std::shared_ptr<const NSPredicate> subpredicate) {
  auto p = std::make_shared<NSPredicate>();
  p->kind_ = Kind::notPredicate;
  p->subpredicates_.push_back(std::move(subpredicate));
  return p;
}

std::string NSPredicate::predicateFormat() const {
  switch (kind_) {
    case Kind::truePredicate:
      return "TRUEPREDICATE";
    case Kind::falsePredicate:
      return "FALSEPREDICATE";
    case Kind::comparison: {
      // Indexed by the enum's value, so the order here must follow Operator: equal, notEqual, in.
      const char* ops[] = {" == ", " != ", " IN "};
      return keyPath_ + ops[static_cast<int>(op_)] + valueFormat(value_);
    }
    case Kind::notPredicate:
      return "NOT " + (subpredicates_.empty() ? std::string("TRUEPREDICATE") : subpredicates_[0]->predicateFormat());
    case Kind::andPredicate:
    case Kind::orPredicate: {
      // Without parts, AND holds for everything and OR for nothing.
      if (subpredicates_.empty()) return kind_ == Kind::andPredicate ? "TRUEPREDICATE" : "FALSEPREDICATE";
      std::string text;
      for (const auto& sub : subpredicates_) {
        if (!text.empty()) text += kind_ == Kind::andPredicate ? " AND " : " OR ";
        // Every part gets its own parentheses, so an OR inside an AND keeps its grouping in the
        // text.
        text += "(" + sub->predicateFormat() + ")";
      }
      return text;
    }
  }
  return "";
}

}  // namespace platform

#include "platform/text/regular_expression.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <unordered_map>

namespace platform {

struct RegularExpression::Impl {
  std::string pattern;
  std::shared_ptr<const icu::RegexPattern> compiled;
  // Names this expression in the threads' matcher caches; never reused.
  std::uint64_t id = 0;
  // A run of ASCII characters that every match contains (lower case when letter case is ignored);
  // empty when none is known.
  std::string literal;
  // The pattern is that literal and nothing else.
  bool literalOnly = false;
  bool caseInsensitive = false;
};

namespace {

std::atomic<std::uint64_t> nextId{1};

// A thread's matchers, one per expression it has used. Each entry keeps the compiled pattern alive
// (declared first, so it goes after its matcher); entries of expressions that are gone are dropped
// the next time the thread makes a matcher.
struct MatcherEntry {
  std::shared_ptr<const icu::RegexPattern> pattern;
  std::weak_ptr<const RegularExpression::Impl> owner;
  std::unique_ptr<icu::RegexMatcher> matcher;
};

icu::RegexMatcher* threadMatcher(const std::shared_ptr<const RegularExpression::Impl>& impl) {
  thread_local std::unordered_map<std::uint64_t, MatcherEntry> matchers;
  const auto found = matchers.find(impl->id);
  if (found != matchers.end()) return found->second.matcher.get();
  std::erase_if(matchers, [](const auto& entry) { return entry.second.owner.expired(); });
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(impl->compiled->matcher(status));
  if (U_FAILURE(status)) return nullptr;
  icu::RegexMatcher* raw = matcher.get();
  matchers.emplace(impl->id, MatcherEntry{impl->compiled, impl, std::move(matcher)});
  return raw;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isAsciiAlphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The longest run of ASCII literal characters outside any group that every match of the (ICU)
// pattern contains, and whether the pattern is nothing else; an empty run whenever the pattern
// holds syntax this reading does not follow (inline flags, quoting, numbered escapes...) or an
// alternative at its top level.
struct RequiredLiteral {
  std::string text;
  bool whole = false;
};

RequiredLiteral requiredLiteral(std::string_view p, bool foldCase) {
  std::string best;
  std::string run;
  bool whole = true;  // nothing but literal characters so far
  int depth = 0;
  const auto commit = [&] {
    if (run.size() > best.size()) best = run;
    run.clear();
  };
  // Syntax that is not a literal character ends the run.
  const auto other = [&] {
    whole = false;
    commit();
  };
  const auto literal = [&](char c) {
    if (depth == 0) run.push_back(foldCase ? asciiLower(c) : c);
  };
  // A quantifier applies to the character before it alone, which then no longer counts.
  const auto quantifier = [&] {
    if (!run.empty()) run.pop_back();
    other();
  };
  const std::size_t n = p.size();
  for (std::size_t i = 0; i < n;) {
    const char c = p[i];
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || u < 0x20 || u == 0x7f) {
      other();
      ++i;
      continue;
    }
    switch (c) {
      case '\\': {
        if (i + 1 >= n) return {};
        const char e = p[i + 1];
        const auto eu = static_cast<unsigned char>(e);
        if (eu >= 0x80 || (e >= '0' && e <= '9') ||
            std::string_view("QEcpPNxuUk").find(e) != std::string_view::npos) {
          return {};
        }
        if (isAsciiAlphanumeric(e) || eu <= 0x20) {
          other();  // a class (\d), an assertion (\b) or a control character (\t)
        } else {
          literal(e);
        }
        i += 2;
        break;
      }
      case '[': {
        // A set: skipped to its closing bracket, nested sets included.
        std::size_t j = i + 1;
        int nesting = 1;
        bool opened = true;
        while (j < n && nesting > 0) {
          if (opened && p[j] == '^') {
            ++j;
            if (j >= n) return {};
          }
          if (opened && p[j] == ']') return {};
          opened = false;
          if (p[j] == '\\') {
            if (j + 1 < n && p[j + 1] == 'Q') return {};
            j += 2;
            continue;
          }
          if (p[j] == '[') {
            ++nesting;
            opened = true;
          } else if (p[j] == ']') {
            --nesting;
          }
          ++j;
        }
        if (nesting > 0) return {};
        other();
        i = j;
        break;
      }
      case '(':
        if (i + 1 < n && p[i + 1] == '?') {
          if (i + 2 >= n || p[i + 2] != ':') return {};
          i += 3;
        } else {
          ++i;
        }
        other();
        ++depth;
        break;
      case ')':
        other();
        if (--depth < 0) return {};
        ++i;
        break;
      case '|':
        if (depth == 0) return {};
        other();
        ++i;
        break;
      case '?':
      case '*':
      case '+':
        quantifier();
        ++i;
        break;
      case '{': {
        quantifier();
        const std::size_t close = p.find('}', i);
        if (close == std::string_view::npos) return {};
        i = close + 1;
        break;
      }
      case '.':
      case '^':
      case '$':
        other();
        ++i;
        break;
      case ']':
      case '}':
        return {};
      default:
        literal(c);
        ++i;
        break;
    }
  }
  if (depth != 0) return {};
  commit();
  RequiredLiteral found;
  found.whole = whole && !best.empty();
  found.text = std::move(best);
  return found;
}

// Whether `text` holds `part` (not empty): candidates are told by their first two characters
// before the rest is compared, which rules out most of them in a URL.
bool containsText(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  const std::size_t last = text.size() - part.size();
  const char first = part[0];
  const char second = part.size() > 1 ? part[1] : '\0';
  for (std::size_t i = 0; i <= last; ++i) {
    if (text[i] != first || (part.size() > 1 && text[i + 1] != second)) continue;
    if (std::memcmp(text.data() + i, part.data(), part.size()) == 0) return true;
  }
  return false;
}

// Whether the text holds `lowered` (lower case) in any letter case; none for a text with bytes
// beyond ASCII, where letters of other scripts may fold to ASCII ones (KELVIN SIGN to "k").
std::optional<bool> asciiContainsIgnoringCase(std::string_view text, std::string_view lowered) {
  // Eight bytes at a time: a filter runs over every request's URL.
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if ((word & 0x8080808080808080ull) != 0) return std::nullopt;
  }
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0x80) != 0) return std::nullopt;
  }
  if (lowered.size() > text.size()) return false;
  const std::size_t last = text.size() - lowered.size();
  for (std::size_t at = 0; at <= last; ++at) {
    if (asciiLower(text[at]) != lowered[0]) continue;
    std::size_t k = 1;
    while (k < lowered.size() && asciiLower(text[at + k]) == lowered[k]) ++k;
    if (k == lowered.size()) return true;
  }
  return false;
}

}  // namespace

std::optional<RegularExpression> RegularExpression::compile(std::string_view pattern,
                                                             std::string* error) {
  return compileWithFlags(pattern, 0, error);
}

std::optional<RegularExpression> RegularExpression::compileCaseInsensitive(std::string_view pattern,
                                                                           std::string* error) {
  return compileWithFlags(pattern, UREGEX_CASE_INSENSITIVE, error);
}

std::optional<RegularExpression> RegularExpression::compileWithFlags(std::string_view pattern,
                                                                     std::uint32_t flags,
                                                                     std::string* error) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(text, flags, parseError, status));
  if (U_FAILURE(status) || !compiled) {
    if (error) {
      *error = std::string(u_errorName(status)) + " at offset " + std::to_string(parseError.offset);
    }
    return std::nullopt;
  }
  auto impl = std::make_shared<Impl>();
  impl->pattern = std::string(pattern);
  impl->compiled = std::move(compiled);
  impl->id = nextId.fetch_add(1, std::memory_order_relaxed);
  impl->caseInsensitive = (flags & UREGEX_CASE_INSENSITIVE) != 0;
  RequiredLiteral literal = requiredLiteral(pattern, impl->caseInsensitive);
  impl->literal = std::move(literal.text);
  impl->literalOnly = literal.whole;
  return RegularExpression(std::move(impl));
}

const std::string& RegularExpression::pattern() const { return impl_->pattern; }

namespace {

// The thread's matcher set on the caller's UTF-8 bytes for one call; it keeps no reference to them
// afterwards.
class BoundMatcher {
 public:
  BoundMatcher(icu::RegexMatcher* matcher, std::string_view text) : matcher_(matcher) {
    if (!matcher_) return;
    utext_openUTF8(&utext_, text.data(), static_cast<int64_t>(text.size()), &status_);
    matcher_->reset(&utext_);
  }
  ~BoundMatcher() {
    if (!matcher_) return;
    matcher_->reset(icu::UnicodeString());
    utext_close(&utext_);
  }
  BoundMatcher(const BoundMatcher&) = delete;
  BoundMatcher& operator=(const BoundMatcher&) = delete;
  icu::RegexMatcher* get() const { return U_SUCCESS(status_) ? matcher_ : nullptr; }

 private:
  icu::RegexMatcher* matcher_;
  UErrorCode status_ = U_ZERO_ERROR;
  UText utext_ = UTEXT_INITIALIZER;
};

}  // namespace

bool RegularExpression::matchesWhole(std::string_view text) const {
  BoundMatcher bound(threadMatcher(impl_), text);
  icu::RegexMatcher* matcher = bound.get();
  UErrorCode status = U_ZERO_ERROR;
  return matcher != nullptr && matcher->matches(status) && U_SUCCESS(status);
}

std::vector<RegularExpression::Match> RegularExpression::allMatches(std::string_view text) const {
  std::vector<Match> out;
  BoundMatcher bound(threadMatcher(impl_), text);
  icu::RegexMatcher* matcher = bound.get();
  if (matcher == nullptr) return out;
  UErrorCode status = U_ZERO_ERROR;
  while (matcher->find(status) && U_SUCCESS(status)) {
    Match match;
    const int32_t groups = matcher->groupCount();
    for (int32_t g = 0; g <= groups; ++g) {
      // Native indexes of a UTF-8 text are byte offsets.
      const int64_t start = matcher->start64(g, status);
      const int64_t end = matcher->end64(g, status);
      if (U_FAILURE(status) || start < 0 || end < start) {
        status = U_ZERO_ERROR;
        match.emplace_back(std::nullopt);
      } else {
        match.emplace_back(std::string(text.substr(static_cast<std::size_t>(start),
                                                   static_cast<std::size_t>(end - start))));
      }
    }
    out.push_back(std::move(match));
  }
  return out;
}

std::size_t RegularExpression::numberOfMatches(std::string_view text) const {
  BoundMatcher bound(threadMatcher(impl_), text);
  icu::RegexMatcher* matcher = bound.get();
  if (matcher == nullptr) return 0;
  std::size_t count = 0;
  UErrorCode status = U_ZERO_ERROR;
  while (matcher->find(status) && U_SUCCESS(status)) ++count;
  return count;
}

bool RegularExpression::containsMatch(std::string_view text) const {
  const Impl& impl = *impl_;
  if (!impl.literal.empty()) {
    const std::optional<bool> found =
        impl.caseInsensitive ? asciiContainsIgnoringCase(text, impl.literal)
                             : std::optional(containsText(text, impl.literal));
    if (found && (!*found || impl.literalOnly)) return *found;
  }
  BoundMatcher bound(threadMatcher(impl_), text);
  icu::RegexMatcher* matcher = bound.get();
  if (matcher == nullptr) return false;
  UErrorCode status = U_ZERO_ERROR;
  return matcher->find(status) && U_SUCCESS(status);
}

}  // namespace platform

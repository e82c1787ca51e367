#include "platform/text/regular_expression.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <atomic>
#include <cstdint>
#include <unordered_map>

namespace platform {

struct RegularExpression::Impl {
  std::string pattern;
  std::shared_ptr<const icu::RegexPattern> compiled;
  // Names this expression in the threads' matcher caches; never reused.
  std::uint64_t id = 0;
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

}  // namespace platform

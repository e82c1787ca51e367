#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Interned selector data; one per distinct name, never freed.
struct SelectorInfo {
  std::string name;
  std::uint32_t hash = 0;
  int argumentCount = 0;  // number of ':' in the name
};

// A selector: an interned method name. Two selectors are equal exactly when their names are.
namespace selector_detail {
struct Interned;
}  // namespace selector_detail

class Sel {
 public:
  constexpr Sel() = default;

  // Interns `name` (sel_registerName / NSSelectorFromString).
  static Sel named(std::string_view name);

  bool isNull() const { return info_ == nullptr; }
  explicit operator bool() const { return info_ != nullptr; }
  // The name; "(null)" for the null selector.
  const std::string& name() const;
  const char* c_str() const { return name().c_str(); }
  // Arguments follow from the colons: "a:b:" takes two.
  int argumentCount() const { return info_ ? info_->argumentCount : 0; }
  std::uint32_t hash() const { return info_ ? info_->hash : 0; }
  const SelectorInfo* info() const { return info_; }

  friend bool operator==(Sel a, Sel b) { return a.info_ == b.info_; }
  friend bool operator!=(Sel a, Sel b) { return a.info_ != b.info_; }

 private:
  friend struct selector_detail::Interned;
  explicit Sel(const SelectorInfo* info) : info_(info) {}
  const SelectorInfo* info_ = nullptr;
};

Sel sel_registerName(std::string_view name);
Sel NSSelectorFromString(std::string_view name);
std::string NSStringFromSelector(Sel sel);
const char* sel_getName(Sel sel);
inline bool sel_isEqual(Sel a, Sel b) {
  return a == b;
}

namespace selector_detail {
// The selector of a literal, interned on first use into `slot` (a function-local constant-initialised
// atomic, so a later use is one load and no guard check); never null.
[[gnu::cold, gnu::returns_nonnull]] const SelectorInfo* intern(std::atomic<const SelectorInfo*>& slot,
                                                               std::string_view name);

struct Interned {
  [[gnu::always_inline]] static Sel get(std::atomic<const SelectorInfo*>& slot,
                                        std::string_view name) {
    const SelectorInfo* info = slot.load(std::memory_order_acquire);
    if (info == nullptr) [[unlikely]]
      info = intern(slot, name);
    return Sel(info);
  }
};

template <std::size_t N>
struct Literal {
  char text[N]{};
  constexpr Literal(const char (&s)[N]) {  // NOLINT(google-explicit-constructor)
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};
}  // namespace selector_detail

// "viewDidLoad"_sel: a selector interned once per literal (use `using namespace
// platform::selector_literals;`).
inline namespace selector_literals {
template <selector_detail::Literal L>
[[gnu::always_inline]] inline Sel operator""_sel() {
  static constinit std::atomic<const SelectorInfo*> interned{nullptr};
  return selector_detail::Interned::get(interned, L.text);
}
}  // namespace selector_literals

}  // namespace platform

// QVX_SEL("name"): the same, usable without the literal operator in scope.
#define QVX_SEL(name_literal)                                                             \
  ([]() -> ::platform::Sel {                                                              \
    static constinit ::std::atomic<const ::platform::SelectorInfo*> qvx_sel_{nullptr};     \
    return ::platform::selector_detail::Interned::get(qvx_sel_, name_literal);            \
  }())

template <>
struct std::hash<platform::Sel> {
  std::size_t operator()(platform::Sel s) const noexcept {
    return std::hash<const void*>()(s.info());
  }
};

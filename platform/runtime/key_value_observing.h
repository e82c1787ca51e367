#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/object.h"
#include "platform/runtime/type_encoding.h"

namespace platform {

enum NSKeyValueObservingOptions : unsigned {
  NSKeyValueObservingOptionNew = 0x01,
  NSKeyValueObservingOptionOld = 0x02,
};

// The change reported to an observer: the values asked for in the options (empty otherwise),
// as carrier values (bool, int64_t, double, Id, std::string, ...).
struct KeyValueChange {
  std::any newValue;
  std::any oldValue;

  template <class T>
  std::optional<T> newAs() const {
    return as<T>(newValue);
  }
  template <class T>
  std::optional<T> oldAs() const {
    return as<T>(oldValue);
  }

 private:
  template <class T>
  static std::optional<T> as(const std::any& a) {
    auto* p = std::any_cast<rt::Norm<T>>(&a);
    if (p == nullptr) return std::nullopt;
    auto copy = *p;
    return rt::denormalize<T>(copy);
  }
};

namespace rt {
struct KeyValueObserver;
}

// An observation: ends with invalidate() or when it is destroyed.
class KeyValueObservation {
 public:
  ~KeyValueObservation();
  void invalidate();

 private:
  friend std::shared_ptr<KeyValueObservation> observeValue(
      const Id&, std::string, unsigned, std::function<void(const Id&, const KeyValueChange&)>);
  std::shared_ptr<rt::KeyValueObserver> observer_;
  std::weak_ptr<Object> object_;
};

// Observes `key` of `object`: the handler runs, on the thread that changed the value, after every
// set of the property, also when the value stays the same.
std::shared_ptr<KeyValueObservation> observeValue(
    const Id& object, std::string key, unsigned options,
    std::function<void(const Id& object, const KeyValueChange& change)> handler);

// Called by a property setter of an observable property after the change.
void didChangeValueForKey(const Object& object, std::string_view key, std::any oldValue,
                          std::any newValue);
template <class T>
void didChangeValueForKey(const Object& object, std::string_view key, T oldValue, T newValue) {
  didChangeValueForKey(object, key, std::any(rt::normalize(std::move(oldValue))),
                       std::any(rt::normalize(std::move(newValue))));
}

}  // namespace platform

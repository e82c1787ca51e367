/*
 * Maps each method name to one shared record, which makes comparing selectors a pointer
 * comparison. The functions that turn text into a selector go through Sel::named, where a known
 * name needs only the shared lock and a new one the exclusive lock.
 */
#include "platform/runtime/selector.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace platform {
namespace {

struct SelectorTable {
  std::shared_mutex lock;
  std::unordered_map<std::string_view, const SelectorInfo*> byName;
  // Starting at 1 gives the first selector hash 2654435761, not the null selector's 0; the second
  // wraps to 1013904226.
  std::uint32_t next = 1;
};

SelectorTable& selectorTable() {
  // Never destroyed: selectors stay valid while static destructors run.
  static SelectorTable* t = new SelectorTable;
  return *t;
}

}  // namespace

Sel Sel::named(std::string_view name) {
  SelectorTable& t = selectorTable();
  {
    std::shared_lock lock(t.lock);
    auto it = t.byName.find(name);
    if (it != t.byName.end()) return Sel(it->second);
  }
  std::unique_lock lock(t.lock);
  // Another thread may have added the name between the two locks, so look again before creating a
  // record.
  auto it = t.byName.find(name);
  if (it != t.byName.end()) return Sel(it->second);
  auto* info = new SelectorInfo;
  info->name = std::string(name);
  // Fibonacci hashing of a sequence number spreads selectors over cache slots.
  info->hash = (t.next++) * 2654435761u;
  info->argumentCount = static_cast<int>(std::count(name.begin(), name.end(), ':'));
  // The key must view the record's own string, because the caller's text may not outlive the call.
  t.byName.emplace(info->name, info);
  return Sel(info);
}

namespace selector_detail {
const SelectorInfo* intern(std::atomic<const SelectorInfo*>& slot, std::string_view name) {
  const SelectorInfo* info = Sel::named(name).info();
  // Threads racing here store the same selector.
  slot.store(info, std::memory_order_release);
  return info;
}
}  // namespace selector_detail

const std::string& Sel::name() const {
  static const std::string* null = new std::string("(null)");
  return info_ ? info_->name : *null;
}

Sel sel_registerName(std::string_view name) {
  return Sel::named(name);
}
Sel NSSelectorFromString(std::string_view name) {
  // Empty text gives the null selector here, while sel_registerName interns it as a non-null one.
  if (name.empty()) return Sel();
  return Sel::named(name);
}
std::string NSStringFromSelector(Sel sel) {
  return sel ? sel.name() : std::string();
}
const char* sel_getName(Sel sel) {
  return sel.c_str();
}

}  // namespace platform

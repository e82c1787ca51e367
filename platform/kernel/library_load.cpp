#include "platform/kernel/library_load.h"

#include <mutex>
#include <utility>
#include <vector>

namespace platform {
namespace {

struct Entry {
  std::string library;
  std::function<void()> entry;
  bool ran = false;
};

struct Registry {
  std::mutex mutex;
  std::vector<Entry> entries;
};

Registry& registry() {
  static Registry& r = *new Registry;  // used by static initialisers of any library
  return r;
}

}  // namespace

void registerLibraryLoadEntry(std::string library, std::function<void()> entry) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.entries.push_back({std::move(library), std::move(entry), false});
}

std::size_t runLibraryLoadEntries() {
  Registry& r = registry();
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> next;
    {
      std::lock_guard lock(r.mutex);
      for (Entry& e : r.entries) {
        if (!e.ran) {
          e.ran = true;  // marked before it runs: an entry runs once even when it throws
          next = e.entry;
          break;
        }
      }
    }
    if (!next) return ran;
    ++ran;
    next();  // outside the lock: an entry may register or load further libraries
  }
}

std::vector<std::string> loadedLibraryEntries() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<std::string> names;
  for (const Entry& e : r.entries) {
    if (e.ran) names.push_back(e.library);
  }
  return names;
}

}  // namespace platform

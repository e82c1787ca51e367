/*
 * Keeps one process-wide list of deadline sources and asks it for the earliest pending deadline or
 * tells it to fire what is due. Both walks use a copy taken under the mutex, so a source is called
 * with the mutex free and may register another source without deadlock.
 */
#include "platform/time/deadline_source.h"

#include <mutex>
#include <vector>

namespace platform {
namespace {

struct Sources {
  std::mutex mutex;
  std::vector<ClockDeadlineSource*> list;
};

Sources& sources() {
  static Sources* s = new Sources;  // never freed
  return *s;
}

std::vector<ClockDeadlineSource*> snapshot() {
  Sources& s = sources();
  std::lock_guard<std::mutex> guard(s.mutex);
  return s.list;
}

}  // namespace

void registerClockDeadlineSource(ClockDeadlineSource* source) {
  Sources& s = sources();
  std::lock_guard<std::mutex> guard(s.mutex);
  s.list.push_back(source);
}

std::optional<std::uint64_t> nextClockDeadline() {
  std::optional<std::uint64_t> earliest;
  for (ClockDeadlineSource* source : snapshot()) {
    std::optional<std::uint64_t> next = source->nextDeadline();
    if (next && (!earliest || *next < *earliest)) earliest = next;
  }
  return earliest;
}

void fireDueClockDeadlines(std::uint64_t now) {
  for (ClockDeadlineSource* source : snapshot()) source->fireDue(now);
}

}  // namespace platform

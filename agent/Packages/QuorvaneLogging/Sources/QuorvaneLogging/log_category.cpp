/*
 * Translates log categories to and from their printed labels and numeric codes. One constant table
 * holds the labels and sets the order; a switch turns a code into a place in that table, and a
 * compile-time check keeps the two in step. Lookups by code or category go through the switch,
 * while a lookup by label searches the table. Everything is built at compile time, so it can be
 * used during static initialization and from several threads without a lock.
 */
#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/log_category.h"

#include <array>
#include <cstddef>

namespace qvx {
namespace {

struct CategoryEntry {
  LogCategory category;
  // Views a string literal, so the labels handed out stay valid for the whole run.
  std::string_view label;
};

// The first entry doubles as the fallback label in rawValue. Labels must differ as a whole, since
// the search by label stops at the first match: persistence and replayPersistence share the
// printed name and differ only in the symbol. A new category needs an entry here, the new count in
// each array size, and a case in the switch below. If the size grows without an entry, the spare
// element has code 0, which the switch doesn't know, and the build stops.
constexpr std::array<CategoryEntry, 29> kCategories{{
    {LogCategory::general, "\u2139\uFE0F General       "},
    {LogCategory::configuration, "\u2699\uFE0F Configuration "},
    {LogCategory::device, "\U0001F4F1 Device        "},
    {LogCategory::process, "\U0001F9F5 Process       "},
    {LogCategory::hooks, "\U0001F3A3 Hooks         "},
    {LogCategory::agentSession, "\U0001F60E AgentSession  "},
    {LogCategory::cookie, "\U0001F36A Cookie        "},
    {LogCategory::persistence, "\U0001F4BE Persistence   "},
    {LogCategory::userInfo, "\U0001F464 UserInfo      "},
    {LogCategory::notifications, "\U0001F4EC Notifications "},
    {LogCategory::communication, "\U0001F4E1 Communication "},
    {LogCategory::autoAction, "\U0001F52E AutoAction    "},
    {LogCategory::lifecycle, "\u267B\uFE0F Lifecycle     "},
    {LogCategory::action, "\U0001F3AC Action        "},
    {LogCategory::crash, "\U0001F4A3 Crash         "},
    {LogCategory::dbManager, "\U0001F5C2 DBManager     "},
    {LogCategory::database, "\U0001F5C4 Database      "},
    {LogCategory::webRequest, "\U0001F310 WebRequest    "},
    {LogCategory::messageData, "\U0001F4E9 MessageData   "},
    {LogCategory::measurement, "\U0001F4D0 Measurement   "},
    {LogCategory::uiControl, "\U0001F440 UIControl     "},
    {LogCategory::jsBridge, "\U0001F309 JSBridge      "},
    {LogCategory::sessionReplay, "\u23EF SessionReplay "},
    {LogCategory::screenshot, "\U0001F3DE Screenshot    "},
    {LogCategory::operations, "\U0001F575\uFE0F\u2642\uFE0F Operations    "},
    {LogCategory::replayPersistence, "\U0001F4C1 Persistence   "},
    {LogCategory::tracking, "\U0001F69C Tracking      "},
    {LogCategory::userSession, "\U0001F194 UserSession   "},
    {LogCategory::anr, "\U0001F976 ANR           "},
}};

// Copies the order from the table, so that allLogCategories cannot drift away from it.
constexpr std::array<LogCategory, 29> makeOrder() {
  std::array<LogCategory, 29> order{};
  for (size_t i = 0; i < kCategories.size(); ++i) order[i] = kCategories[i].category;
  return order;
}

constexpr std::array<LogCategory, 29> kOrder = makeOrder();

// A label is looked up for every line written: the codes' places in kCategories, by a switch
// (a search through the entries mispredicts its branches).
constexpr const CategoryEntry* entryForCode(int64_t code) {
  std::size_t index = 0;
  // The enum has a fixed 64-bit underlying type, so the cast is defined for every code, known or
  // not. Codes are compared whole: 0x41 gives persistence at place 7, not cookie (0x40) with
  // general (0x1), and 0x3 matches nothing.
  switch (static_cast<LogCategory>(code)) {
#define QVX_CATEGORY_PLACE(name, place) \
  case LogCategory::name:               \
    index = place;                      \
    break;
    QVX_CATEGORY_PLACE(general, 0)
    QVX_CATEGORY_PLACE(configuration, 1)
    QVX_CATEGORY_PLACE(device, 2)
    QVX_CATEGORY_PLACE(process, 3)
    QVX_CATEGORY_PLACE(hooks, 4)
    QVX_CATEGORY_PLACE(agentSession, 5)
    QVX_CATEGORY_PLACE(cookie, 6)
    QVX_CATEGORY_PLACE(persistence, 7)
    QVX_CATEGORY_PLACE(userInfo, 8)
    QVX_CATEGORY_PLACE(notifications, 9)
    QVX_CATEGORY_PLACE(communication, 10)
    QVX_CATEGORY_PLACE(autoAction, 11)
    QVX_CATEGORY_PLACE(lifecycle, 12)
    QVX_CATEGORY_PLACE(action, 13)
    QVX_CATEGORY_PLACE(crash, 14)
    QVX_CATEGORY_PLACE(dbManager, 15)
    QVX_CATEGORY_PLACE(database, 16)
    QVX_CATEGORY_PLACE(webRequest, 17)
    QVX_CATEGORY_PLACE(messageData, 18)
    QVX_CATEGORY_PLACE(measurement, 19)
    QVX_CATEGORY_PLACE(uiControl, 20)
    QVX_CATEGORY_PLACE(jsBridge, 21)
    QVX_CATEGORY_PLACE(sessionReplay, 22)
    QVX_CATEGORY_PLACE(screenshot, 23)
    QVX_CATEGORY_PLACE(operations, 24)
    QVX_CATEGORY_PLACE(replayPersistence, 25)
    QVX_CATEGORY_PLACE(tracking, 26)
    QVX_CATEGORY_PLACE(userSession, 27)
    QVX_CATEGORY_PLACE(anr, 28)
#undef QVX_CATEGORY_PLACE
    default:
      // Returns here rather than falling through, as the initial index 0 would pass an unknown
      // code off as general.
      return nullptr;
  }
  return &kCategories[index];
}

// Every category's place in the switch is its place in kCategories.
static_assert([] {
  for (std::size_t i = 0; i < kCategories.size(); ++i) {
    // Compares addresses, not labels: had cookie been given place 7, code 0x40 would yield the
    // entry for persistence and compilation would fail. The loop walks the table, so an enumerator
    // without an entry is not checked.
    if (entryForCode(static_cast<int64_t>(kCategories[i].category)) != &kCategories[i]) {
      return false;
    }
  }
  return true;
}());

}  // namespace

std::span<const LogCategory> allLogCategories() {
  return kOrder;
}

std::string_view rawValue(LogCategory category) {
  const CategoryEntry* entry = entryForCode(static_cast<int64_t>(category));
  // Only a value cast from an unknown code has no entry; it prints as general, so callers always
  // get a label.
  return entry != nullptr ? entry->label : kCategories[0].label;
}

std::optional<LogCategory> logCategoryFromRawValue(std::string_view label) {
  for (const auto& entry : kCategories) {
    // The match is byte for byte, with the symbol and the trailing blanks: a trimmed label finds
    // nothing.
    if (entry.label == label) return entry.category;
  }
  return std::nullopt;
}

std::optional<LogCategory> logCategoryFromCode(int64_t code) {
  const CategoryEntry* entry = entryForCode(code);
  // An unknown code is reported as absent, not replaced; Logger::logObjc chooses general itself.
  if (entry == nullptr) return std::nullopt;
  return entry->category;
}

}  // namespace qvx

/*
 * Translates each kind of query into filters, ordering and options for the object store. makeQuery
 * checks that the given type is a CoreDataQueryType and hands its case to queryOfKind, which has
 * one compile-time branch per case or group of like cases and fills it through the small filter
 * makers above it. Keys are fixed text inside the format, while values travel beside it as
 * arguments for the %@ marks.
 */
#include "replay/QuorvaneSessionReplay/storage/core_data_query_factory.h"

#include <charconv>
#include <system_error>
#include <type_traits>

namespace qvx::replay {
namespace {

using platform::Value;
using platform::ValueArray;
using QueryKind = CoreDataQueryType;

DBFilter queryEqualTo(const char* key, Value value) {
  return DBFilter{std::string(key) + " == %@", ValueArray{std::move(value)}};
}

DBFilter queryMemberOf(const char* key, ValueArray values) {
  // The whole list is wrapped as one argument, since the format has a single %@. Passed unwrapped,
  // three values would be three arguments for one mark.
  return DBFilter{std::string(key) + " IN %@", ValueArray{Value(std::move(values))}};
}

template <class Texts>
ValueArray queryTextValues(const Texts& texts) {
  ValueArray values;
  values.reserve(texts.size());
  for (const auto& text : texts) values.emplace_back(text);
  return values;
}

// The shortest decimal text that reads back as the same double.
std::string queryShortestText(double value) {
  // The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308, so
  // the buffer is always large enough. to_chars writes no closing zero, hence the end taken from
  // result.ptr.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string();
}

// The sessions of a list of visits, each visit matched as a pair: the OR over the visits of
// (visitorId == v AND sessionId == s). An empty list gives two empty memberships, which select
// nothing.
std::vector<DBFilter> queryVisitsFilter(const std::vector<VisitId>& visits) {
  // Without this return an empty list would yield a filter with an empty format instead of one
  // that matches nothing.
  if (visits.empty()) return {queryMemberOf("visitorId", {}), queryMemberOf("sessionId", {})};
  std::string format;
  ValueArray arguments;
  arguments.reserve(visits.size() * 2);
  // Arguments must be added in the order of the marks. Two visits give "(visitorId == %@ AND
  // sessionId == %@) OR (visitorId == %@ AND sessionId == %@)" with four arguments: visitor 1,
  // session 1, visitor 2, session 2.
  for (const VisitId& visit : visits) {
    if (!format.empty()) format += " OR ";
    format += "(visitorId == %@ AND sessionId == %@)";
    arguments.emplace_back(visit.visitorId);
    arguments.emplace_back(VisitId::makeVisitId(visit.sessionId, visit.sessionSeq));
  }
  return {DBFilter{std::move(format), std::move(arguments)}};
}

// The keys go through the row's dbSession relation, so this suits rows that belong to a session,
// not the sessions themselves. The session text is built by makeVisitId, exactly as in
// queryVisitsFilter.
std::vector<DBFilter> querySessionOf(const VisitId& visit) {
  return {queryEqualTo("dbSession.visitorId", Value(visit.visitorId)),
          queryEqualTo("dbSession.sessionId",
                  Value(VisitId::makeVisitId(visit.sessionId, visit.sessionSeq)))};
}

CoreDataQuery queryOfKind(const QueryKind::Case& kind) {
  return std::visit(
      [](const auto& c) -> CoreDataQuery {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, QueryKind::GetEvents>) {
          return CoreDataQuery(querySessionOf(c.visitId), {DBOrderRule{"startTime", c.timeAscending}});
        } else if constexpr (std::is_same_v<C, QueryKind::GetEventsByImageId> ||
                             std::is_same_v<C, QueryKind::GetScreenshotJobs>) {
          return CoreDataQuery({queryEqualTo("screenshotId", Value(c.screenshotId))});
        } else if constexpr (std::is_same_v<C, QueryKind::GetBeaconDataJobs>) {
          return CoreDataQuery({queryEqualTo("agentIdentifier", Value(c.id))});
        } else if constexpr (std::is_same_v<C, QueryKind::GetSessionImages>) {
          return CoreDataQuery(querySessionOf(c.visitId));
        } else if constexpr (std::is_same_v<C, QueryKind::GetAllSessions> ||
                             std::is_same_v<C, QueryKind::RemoveAllSessions>) {
          // The final true inverts the selection, so the listed visits are the ones spared. With
          // an empty list the filters match nothing, and the inverse is every session.
          return CoreDataQuery(queryVisitsFilter(c.exceptVisitIds), {}, std::nullopt, true);
        } else if constexpr (std::is_same_v<C, QueryKind::GetAllSelfMoByType>) {
          return CoreDataQuery({queryEqualTo("type", Value(static_cast<std::int16_t>(c.type)))});
        } else if constexpr (std::is_same_v<C, QueryKind::GetAllSelfMo>) {
          return CoreDataQuery({queryMemberOf("visitId", {Value(c.visitId)}),
                                queryMemberOf("type", {Value(static_cast<std::int16_t>(c.type))})});
        } else if constexpr (std::is_same_v<C, QueryKind::GetLogBy>) {
          return CoreDataQuery({queryEqualTo("visitId", Value(c.visitId.visitText()))});
        } else if constexpr (std::is_same_v<C, QueryKind::GetTouchEventsByUITouchTimestamps>) {
          ValueArray stamps;
          stamps.reserve(c.timestamps.size());
          // The stamps are looked up as text: 0.5 becomes "0.5". The same number spelled "0.50"
          // would be a different text.
          for (double stamp : c.timestamps) stamps.emplace_back(queryShortestText(stamp));
          return CoreDataQuery({queryMemberOf("uiTouchTimestamp", std::move(stamps))});
        } else if constexpr (std::is_same_v<C, QueryKind::RemoveSessions>) {
          return CoreDataQuery(queryVisitsFilter(c.visitIds));
        } else if constexpr (std::is_same_v<C, QueryKind::RemoveEvents> ||
                             std::is_same_v<C, QueryKind::RemoveScreenshotJobs> ||
                             std::is_same_v<C, QueryKind::RemoveBeaconDataJobs> ||
                             std::is_same_v<C, QueryKind::RemoveSelfMoList>) {
          return CoreDataQuery({queryMemberOf("agentIdentifier", queryTextValues(c.ids))});
        } else {
          // A case added to the variant without a branch of its own stops the build here, instead
          // of falling into the unfiltered query below.
          static_assert(std::is_same_v<C, QueryKind::RemoveAllSelfMo> ||
                        std::is_same_v<C, QueryKind::RemoveAllLogs>);
          // No filter means no condition on the rows, unlike an empty id list above, whose
          // membership matches no row.
          return CoreDataQuery({}, {}, 0);
        }
      },
      kind);
}

}  // namespace

std::shared_ptr<DBQuery> CoreDataQueryFactory::makeQuery(const DBQueryType& type) const {
  // The pointer form of the cast gives null for a foreign type, which lets the store's own error
  // be thrown rather than std::bad_cast.
  const auto* kind = dynamic_cast<const CoreDataQueryType*>(&type);
  if (kind == nullptr) throw CoreDataQueryError::error(CoreDataQueryError::unrecognizedQueryType);
  return std::make_shared<CoreDataQuery>(queryOfKind(kind->value()));
}

}  // namespace qvx::replay

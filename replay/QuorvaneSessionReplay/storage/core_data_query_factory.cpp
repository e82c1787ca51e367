#include "replay/QuorvaneSessionReplay/storage/core_data_query_factory.h"

#include <charconv>
#include <system_error>
#include <type_traits>

namespace qvx::replay {
namespace {

using platform::Value;
using platform::ValueArray;
using Kind = CoreDataQueryType;

DBFilter equalTo(const char* key, Value value) {
  return DBFilter{std::string(key) + " == %@", ValueArray{std::move(value)}};
}

DBFilter memberOf(const char* key, ValueArray values) {
  return DBFilter{std::string(key) + " IN %@", ValueArray{Value(std::move(values))}};
}

template <class Texts>
ValueArray textValues(const Texts& texts) {
  ValueArray values;
  values.reserve(texts.size());
  for (const auto& text : texts) values.emplace_back(text);
  return values;
}

// The shortest decimal text that reads back as the same double.
std::string shortestText(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string();
}

// The sessions of a list of visits, each visit matched as a pair: the OR over the visits of
// (visitorId == v AND sessionId == s). An empty list gives two empty memberships, which select
// nothing.
std::vector<DBFilter> visitsFilter(const std::vector<VisitId>& visits) {
  if (visits.empty()) return {memberOf("visitorId", {}), memberOf("sessionId", {})};
  std::string format;
  ValueArray arguments;
  arguments.reserve(visits.size() * 2);
  for (const VisitId& visit : visits) {
    if (!format.empty()) format += " OR ";
    format += "(visitorId == %@ AND sessionId == %@)";
    arguments.emplace_back(visit.visitorId);
    arguments.emplace_back(VisitId::makeVisitId(visit.sessionId, visit.sessionSeq));
  }
  return {DBFilter{std::move(format), std::move(arguments)}};
}

std::vector<DBFilter> sessionOf(const VisitId& visit) {
  return {equalTo("dbSession.visitorId", Value(visit.visitorId)),
          equalTo("dbSession.sessionId",
                  Value(VisitId::makeVisitId(visit.sessionId, visit.sessionSeq)))};
}

CoreDataQuery queryOf(const Kind::Case& kind) {
  return std::visit(
      [](const auto& c) -> CoreDataQuery {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, Kind::GetEvents>) {
          return CoreDataQuery(sessionOf(c.visitId), {DBOrderRule{"startTime", c.timeAscending}});
        } else if constexpr (std::is_same_v<C, Kind::GetEventsByImageId> ||
                             std::is_same_v<C, Kind::GetScreenshotJobs>) {
          return CoreDataQuery({equalTo("screenshotId", Value(c.screenshotId))});
        } else if constexpr (std::is_same_v<C, Kind::GetBeaconDataJobs>) {
          return CoreDataQuery({equalTo("agentIdentifier", Value(c.id))});
        } else if constexpr (std::is_same_v<C, Kind::GetSessionImages>) {
          return CoreDataQuery(sessionOf(c.visitId));
        } else if constexpr (std::is_same_v<C, Kind::GetAllSessions> ||
                             std::is_same_v<C, Kind::RemoveAllSessions>) {
          return CoreDataQuery(visitsFilter(c.exceptVisitIds), {}, std::nullopt, true);
        } else if constexpr (std::is_same_v<C, Kind::GetAllSelfMoByType>) {
          return CoreDataQuery({equalTo("type", Value(static_cast<std::int16_t>(c.type)))});
        } else if constexpr (std::is_same_v<C, Kind::GetAllSelfMo>) {
          return CoreDataQuery({memberOf("visitId", {Value(c.visitId)}),
                                memberOf("type", {Value(static_cast<std::int16_t>(c.type))})});
        } else if constexpr (std::is_same_v<C, Kind::GetLogBy>) {
          return CoreDataQuery({equalTo("visitId", Value(c.visitId.visitText()))});
        } else if constexpr (std::is_same_v<C, Kind::GetTouchEventsByUITouchTimestamps>) {
          ValueArray stamps;
          stamps.reserve(c.timestamps.size());
          for (double stamp : c.timestamps) stamps.emplace_back(shortestText(stamp));
          return CoreDataQuery({memberOf("uiTouchTimestamp", std::move(stamps))});
        } else if constexpr (std::is_same_v<C, Kind::RemoveSessions>) {
          return CoreDataQuery(visitsFilter(c.visitIds));
        } else if constexpr (std::is_same_v<C, Kind::RemoveEvents> ||
                             std::is_same_v<C, Kind::RemoveScreenshotJobs> ||
                             std::is_same_v<C, Kind::RemoveBeaconDataJobs> ||
                             std::is_same_v<C, Kind::RemoveSelfMoList>) {
          return CoreDataQuery({memberOf("agentIdentifier", textValues(c.ids))});
        } else {
          static_assert(std::is_same_v<C, Kind::RemoveAllSelfMo> ||
                        std::is_same_v<C, Kind::RemoveAllLogs>);
          return CoreDataQuery({}, {}, 0);
        }
      },
      kind);
}

}  // namespace

std::shared_ptr<DBQuery> CoreDataQueryFactory::makeQuery(const DBQueryType& type) const {
  const auto* kind = dynamic_cast<const CoreDataQueryType*>(&type);
  if (kind == nullptr) throw CoreDataQueryError::error(CoreDataQueryError::unrecognizedQueryType);
  return std::make_shared<CoreDataQuery>(queryOf(kind->value()));
}

}  // namespace qvx::replay

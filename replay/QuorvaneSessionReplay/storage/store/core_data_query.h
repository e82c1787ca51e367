#pragma once

// Queries of the replay object store: which rows of an entity a fetch or a removal selects, in
// which order and how many. Callers never write predicates; they name a kind of CoreDataQueryType
// and let a DBQueryFactory build the query (core_data_query_factory.h).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/coredata/fetch_request.h"
#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/visit_id.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

// The kind of a self-monitoring record (storage/model/record_enumerations.h); only its raw value
// reaches a query.
enum class SelfMonitoringType : std::int16_t;

// One condition: a predicate format whose "%@" take the arguments in order (none: no arguments).
struct DBFilter {
  std::string query;
  std::optional<platform::ValueArray> arguments;
  friend bool operator==(const DBFilter&, const DBFilter&) = default;
};

// One sort key (an attribute, or one to-one hop), most significant first.
struct DBOrderRule {
  std::string orderKey;
  bool ascending = true;
  friend bool operator==(const DBOrderRule&, const DBOrderRule&) = default;
};

class DBQuery {
 public:
  virtual ~DBQuery() = default;
  virtual const std::vector<DBFilter>& filters() const = 0;
  virtual void setFilters(std::vector<DBFilter> filters) = 0;
  virtual const std::vector<DBOrderRule>& orderRules() const = 0;
  virtual void setOrderRules(std::vector<DBOrderRule> rules) = 0;
  virtual std::optional<std::int64_t> limit() const = 0;
  virtual void setLimit(std::optional<std::int64_t> limit) = 0;
};

// All filters must hold (or, negated, not all of them); no limit means the store's default.
class CoreDataQuery : public DBQuery {
 public:
  CoreDataQuery(std::vector<DBFilter> filters = {}, std::vector<DBOrderRule> orderRules = {},
                std::optional<std::int64_t> limit = std::nullopt, bool negatePredicate = false)
      : filters_(std::move(filters)),
        orderRules_(std::move(orderRules)),
        limit_(limit),
        negatePredicate_(negatePredicate) {}

  const std::vector<DBFilter>& filters() const override { return filters_; }
  void setFilters(std::vector<DBFilter> filters) override { filters_ = std::move(filters); }
  const std::vector<DBOrderRule>& orderRules() const override { return orderRules_; }
  void setOrderRules(std::vector<DBOrderRule> rules) override { orderRules_ = std::move(rules); }
  std::optional<std::int64_t> limit() const override { return limit_; }
  void setLimit(std::optional<std::int64_t> limit) override { limit_ = limit; }
  bool negatePredicate() const { return negatePredicate_; }
  void setNegatePredicate(bool negate) { negatePredicate_ = negate; }

  // The AND of the filters (always true without filters), negated when asked. Raises
  // NSInvalidArgumentException for a format the store cannot read.
  std::shared_ptr<const platform::NSPredicate> predicate() const;
  // One descriptor per order rule; none (not an empty list) without order rules.
  std::optional<std::vector<platform::NSSortDescriptor>> sortDescriptors() const;

  friend bool operator==(const CoreDataQuery& a, const CoreDataQuery& b) {
    return a.filters_ == b.filters_ && a.orderRules_ == b.orderRules_ && a.limit_ == b.limit_ &&
           a.negatePredicate_ == b.negatePredicate_;
  }

 private:
  std::vector<DBFilter> filters_;
  std::vector<DBOrderRule> orderRules_;
  std::optional<std::int64_t> limit_;
  bool negatePredicate_ = false;
};

// A kind of query, as a repository names it.
class DBQueryType {
 public:
  virtual ~DBQueryType() = default;
};

// The kinds of query of the replay store. Each pairs with one entity, chosen by its caller:
// sessions DBSession; events (and the touch time stamps) DBEvent; screenshot jobs
// DBScreenshotJob; beacon jobs DBBeaconDataJob; images DBSessionImage; logs DBLog; self-monitoring
// DBSelfMonitoringSerializedData.
class CoreDataQueryType : public DBQueryType {
 public:
  struct GetEvents { VisitId visitId; bool timeAscending = true; };
  struct GetEventsByImageId { std::string screenshotId; };
  struct GetScreenshotJobs { std::string screenshotId; };
  struct GetBeaconDataJobs { std::string id; };
  struct GetSessionImages { VisitId visitId; };
  struct GetAllSessions { std::vector<VisitId> exceptVisitIds; };
  struct GetAllSelfMoByType { SelfMonitoringType type; };
  struct GetAllSelfMo { std::string visitId; SelfMonitoringType type; };
  struct GetLogBy { VisitId visitId; };
  struct GetTouchEventsByUITouchTimestamps { std::vector<double> timestamps; };
  struct RemoveSessions { std::vector<VisitId> visitIds; };
  struct RemoveAllSessions { std::vector<VisitId> exceptVisitIds; };
  struct RemoveEvents { std::vector<std::string> ids; };
  struct RemoveScreenshotJobs { std::vector<std::string> ids; };
  struct RemoveBeaconDataJobs { std::vector<std::string> ids; };
  struct RemoveSelfMoList { std::vector<std::string> ids; };
  struct RemoveAllSelfMo {};
  struct RemoveAllLogs {};

  using Case = std::variant<GetEvents, GetEventsByImageId, GetScreenshotJobs, GetBeaconDataJobs,
                            GetSessionImages, GetAllSessions, GetAllSelfMoByType, GetAllSelfMo,
                            GetLogBy, GetTouchEventsByUITouchTimestamps, RemoveSessions,
                            RemoveAllSessions, RemoveEvents, RemoveScreenshotJobs,
                            RemoveBeaconDataJobs, RemoveSelfMoList, RemoveAllSelfMo, RemoveAllLogs>;

  explicit CoreDataQueryType(Case value) : case_(std::move(value)) {}
  const Case& value() const { return case_; }

  static CoreDataQueryType getEvents(VisitId visitId, bool timeAscending) {
    return CoreDataQueryType(GetEvents{std::move(visitId), timeAscending});
  }
  static CoreDataQueryType getEventsByImageId(std::string screenshotId) {
    return CoreDataQueryType(GetEventsByImageId{std::move(screenshotId)});
  }
  static CoreDataQueryType getScreenshotJobs(std::string screenshotId) {
    return CoreDataQueryType(GetScreenshotJobs{std::move(screenshotId)});
  }
  static CoreDataQueryType getBeaconDataJobs(std::string id) {
    return CoreDataQueryType(GetBeaconDataJobs{std::move(id)});
  }
  static CoreDataQueryType getSessionImages(VisitId visitId) {
    return CoreDataQueryType(GetSessionImages{std::move(visitId)});
  }
  static CoreDataQueryType getAllSessions(std::vector<VisitId> exceptVisitIds) {
    return CoreDataQueryType(GetAllSessions{std::move(exceptVisitIds)});
  }
  static CoreDataQueryType getAllSelfMoByType(SelfMonitoringType type) {
    return CoreDataQueryType(GetAllSelfMoByType{type});
  }
  static CoreDataQueryType getAllSelfMo(std::string visitId, SelfMonitoringType type) {
    return CoreDataQueryType(GetAllSelfMo{std::move(visitId), type});
  }
  static CoreDataQueryType getLogBy(VisitId visitId) {
    return CoreDataQueryType(GetLogBy{std::move(visitId)});
  }
  static CoreDataQueryType getTouchEventsByUITouchTimestamps(std::vector<double> timestamps) {
    return CoreDataQueryType(GetTouchEventsByUITouchTimestamps{std::move(timestamps)});
  }
  static CoreDataQueryType removeSessions(std::vector<VisitId> visitIds) {
    return CoreDataQueryType(RemoveSessions{std::move(visitIds)});
  }
  static CoreDataQueryType removeAllSessions(std::vector<VisitId> exceptVisitIds) {
    return CoreDataQueryType(RemoveAllSessions{std::move(exceptVisitIds)});
  }
  static CoreDataQueryType removeEvents(std::vector<std::string> ids) {
    return CoreDataQueryType(RemoveEvents{std::move(ids)});
  }
  static CoreDataQueryType removeScreenshotJobs(std::vector<std::string> ids) {
    return CoreDataQueryType(RemoveScreenshotJobs{std::move(ids)});
  }
  static CoreDataQueryType removeBeaconDataJobs(std::vector<std::string> ids) {
    return CoreDataQueryType(RemoveBeaconDataJobs{std::move(ids)});
  }
  static CoreDataQueryType removeSelfMoList(std::vector<std::string> ids) {
    return CoreDataQueryType(RemoveSelfMoList{std::move(ids)});
  }
  static CoreDataQueryType removeAllSelfMo() { return CoreDataQueryType(RemoveAllSelfMo{}); }
  static CoreDataQueryType removeAllLogs() { return CoreDataQueryType(RemoveAllLogs{}); }

 private:
  Case case_;
};

struct CoreDataQueryError {
  static constexpr const char* kName = "CoreDataQueryError";
  enum Case : std::int64_t { unrecognizedQueryType = 0 };
  static ReplayError error(Case which) {
    (void)which;
    return ReplayError(kName, unrecognizedQueryType, "The DBQueryType must be CoreDataQueryType");
  }
};

}  // namespace qvx::replay

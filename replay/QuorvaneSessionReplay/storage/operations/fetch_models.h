#pragma once

#include <optional>
#include <string>
#include <utility>

#include "replay/QuorvaneSessionReplay/storage/db_client.h"
#include "replay/QuorvaneSessionReplay/storage/db_query_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

// Reads the rows of `entityName` that the query of `kind` selects (every row without a kind)
// through the repository's client and `mapper` into `models`. Answers the error of building the
// query or of the fetch, when either failed; `models` is then unchanged.
template <class Repository, class Mapper, class Models>
std::optional<ReplayError> fetchModels(const Repository& repository, const std::string& entityName,
                                       const std::optional<CoreDataQueryType>& kind,
                                       Mapper&& mapper, Models& models) {
  try {
    std::shared_ptr<DBQuery> query;
    if (kind) query = repository.dbQueryFactory()->makeQuery(*kind);
    auto outcome = repository.dbClient()->fetch(entityName, query, std::forward<Mapper>(mapper));
    if (!outcome.isSuccess()) return outcome.error();
    models = std::move(outcome.value());
  } catch (const ReplayError& error) {
    return error;
  }
  return std::nullopt;
}

}  // namespace qvx::replay

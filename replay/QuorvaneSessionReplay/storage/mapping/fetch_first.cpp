/*
 * Finds and makes rows for the mappers and turns store failures into the errors they throw. The
 * templates in the header build on these functions: a lookup by identifier comes first, and a row
 * is inserted only when it finds nothing. No function here saves the context, so saving is left to
 * the caller.
 */
#include "replay/QuorvaneSessionReplay/storage/mapping/fetch_first.h"

#include <optional>
#include <vector>

#include "replay/QuorvaneSessionReplay/storage/store/core_data_client.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

std::shared_ptr<const platform::NSPredicate> agentIdentifierPredicate(const std::string& identifier) {
  return platform::NSPredicate::comparison("agentIdentifier", platform::NSPredicate::Operator::equal,
                                           platform::Value(identifier));
}

std::shared_ptr<platform::NSManagedObject> fetchFirstObject(
    platform::NSManagedObjectContext& context, const std::string& entityName,
    const std::shared_ptr<const platform::NSPredicate>& predicate) {
  platform::NSFetchRequest request(entityName);
  request.predicate = predicate;
  // Only the first row is looked at, so only one is read.
  request.fetchLimit = 1;
  std::optional<std::vector<std::shared_ptr<platform::NSManagedObject>>> rows;
  std::optional<platform::NSError> error;
  // The fetch can fail in two ways, and both end as fetchWithError: an exception, returned here as
  // an error, or a result without rows. An empty list is a successful answer and gives null, which
  // the mappers take as "make a new row".
  const auto caught = ExceptionsCatcher::exceptionsCatcherBlock(
      [&] { rows = context.executeFetchRequest(request, &error); });
  if (caught) throw PersistenceError::makeFetchWithError(*caught);
  if (!rows) {
    throw PersistenceError::makeFetchWithError(
        error.value_or(platform::NSError(platform::NSCocoaErrorDomain, 0)));
  }
  // Checked before front(), which needs at least one element.
  if (rows->empty()) return nullptr;
  return rows->front();
}

std::shared_ptr<platform::NSManagedObject> insertNewObject(platform::NSManagedObjectContext& context,
                                                           const std::string& entityName) {
  const auto* entity = platform::NSEntityDescription::entityForName(entityName, context);
  if (entity == nullptr) throw MapperError::error(MapperError::invalidRelationOrEntityName);
  return context.insertNewObject(*entity);
}

void logMapping(std::string_view message) {
  SRLogger::log(LogCategory::replayPersistence, message, LogLevel::all);
}

}  // namespace qvx::replay

#pragma once

#include <memory>
#include <string>
#include <utility>
#include <string_view>

#include "platform/coredata/fetch_request.h"
#include "platform/coredata/managed_object.h"
#include "platform/coredata/managed_object_context.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/mapper_error.h"

namespace qvx::replay {

// What every mapper shares: finding a row by its identifier, making a new row, and the trace line.
// Call them only inside a block of the context.

// "agentIdentifier == %@" with the identifier as its argument.
std::shared_ptr<const platform::NSPredicate> agentIdentifierPredicate(const std::string& identifier);

// The first row of the entity (with its sub-entities) that the predicate selects, or null. Throws
// PersistenceError::fetchWithError when the store cannot answer.
std::shared_ptr<platform::NSManagedObject> fetchFirstObject(
    platform::NSManagedObjectContext& context, const std::string& entityName,
    const std::shared_ptr<const platform::NSPredicate>& predicate);

// The first selected row when it is an Entity; null when there is none or it is of another class
// (later rows are not looked at).
template <class Entity>
std::shared_ptr<Entity> fetchFirst(platform::NSManagedObjectContext& context,
                                   const std::string& entityName,
                                   const std::shared_ptr<const platform::NSPredicate>& predicate) {
  return std::dynamic_pointer_cast<Entity>(fetchFirstObject(context, entityName, predicate));
}

// A new row of the entity, inserted into the context. Throws
// MapperError::invalidRelationOrEntityName when the model has no such entity.
std::shared_ptr<platform::NSManagedObject> insertNewObject(platform::NSManagedObjectContext& context,
                                                           const std::string& entityName);

// The same, as an Entity; the same error when the entity's rows are of another class.
template <class Entity>
std::shared_ptr<Entity> insertNew(platform::NSManagedObjectContext& context,
                                  const std::string& entityName) {
  auto row = std::dynamic_pointer_cast<Entity>(insertNewObject(context, entityName));
  if (!row) throw MapperError::error(MapperError::invalidRelationOrEntityName);
  return row;
}

// A mapper's trace line: Persistence category, level ALL, not forced, no thread name.
void logMapping(std::string_view message);

// The row of the entity with the identifier, logged as `foundText` + its identifier (nothing
// logged when `foundText` is null); null when there is none.
template <class Entity>
std::shared_ptr<Entity> fetchByIdentifier(platform::NSManagedObjectContext& context,
                                          const std::string& entityName,
                                          const std::string& identifier, const char* foundText) {
  auto row = fetchFirst<Entity>(context, entityName, agentIdentifierPredicate(identifier));
  if (row && foundText != nullptr) {
    logMapping(foundText + row->agentIdentifier().value_or(""));
  }
  return row;
}

// The row of a record that belongs to a parent (a session, a gesture): the row with the record's
// identifier, or else a new row added to the parent's row. A new row needs its parent alive and
// the entity in the model (else MapperError::invalidRelationOrEntityName); `parentRow()` finds or
// makes the parent's row first, then `attach(parentRow, row)` links the new row and
// `createdText` + the identifier is logged.
template <class Entity, class Parent, class ParentRow, class Attach>
std::shared_ptr<Entity> fetchOrAttach(platform::NSManagedObjectContext& context,
                                      const std::string& entityName, const std::string& identifier,
                                      const std::shared_ptr<Parent>& parent, ParentRow&& parentRow,
                                      Attach&& attach, const char* foundText,
                                      const char* createdText) {
  if (auto row = fetchByIdentifier<Entity>(context, entityName, identifier, foundText)) return row;
  if (!parent || platform::NSEntityDescription::entityForName(entityName, context) == nullptr) {
    throw MapperError::error(MapperError::invalidRelationOrEntityName);
  }
  auto owner = parentRow(*parent);
  auto row = insertNew<Entity>(context, entityName);
  attach(*owner, row);
  logMapping(createdText + identifier);
  return row;
}

// The same for a record without a parent: the row with the identifier, or a new one.
template <class Entity>
std::shared_ptr<Entity> fetchOrInsert(platform::NSManagedObjectContext& context,
                                      const std::string& entityName, const std::string& identifier,
                                      const char* foundText, const char* createdText) {
  if (auto row = fetchByIdentifier<Entity>(context, entityName, identifier, foundText)) return row;
  auto row = insertNew<Entity>(context, entityName);
  logMapping(createdText + identifier);
  return row;
}

}  // namespace qvx::replay

#pragma once

// The object model of an object-graph store: entities with their attributes and relationships,
// read from a model folder ("<name>.momd") written in our own small text format.
//
// A model folder holds one file, "model", of lines (blank lines and "#" comments are skipped):
//
//   model <version identifier>
//   entity <Name> <runtime class name> [parent <Parent>]
//     attribute <name> <string|integer16|integer32|integer64|boolean|double|date|binary|number>
//               [optional]
//     toOne <name> <Destination> <inverse name>
//     toMany <name> <Destination> <inverse name> [cascade]
//     index <key> [<key> ...]
//
// Attribute, relationship and index lines belong to the entity line above them; a parent must be
// declared before its sub-entities. Every relationship names its inverse, and one side of each
// pair is to-one. An entity and its sub-entities are kept in one table, so a key that two entities
// of one tree both declare must have the same kind in both.

#include <cstdint>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

class Class;
class URL;
class NSManagedObject;
class NSManagedObjectContext;
class NSEntityDescription;

enum class NSAttributeType { string, integer16, integer32, integer64, boolean, double_, date, binary, number };

struct NSAttributeDescription {
  std::string name;
  NSAttributeType type = NSAttributeType::string;
  bool optional = false;
};

struct NSRelationshipDescription {
  std::string name;
  std::string destinationEntityName;
  std::string inverseName;
  bool toMany = false;
  // Deleting the source deletes the destination rows too (to-many only); otherwise their link is
  // cleared.
  bool cascade = false;
};

namespace coredata_detail {
// One column of a root entity's table.
struct Column {
  std::string name;
  bool toOne = false;                                  // a link to a row of `destination`
  NSAttributeType type = NSAttributeType::integer64;   // for attributes
  const NSEntityDescription* destination = nullptr;
};
// The table of a root entity and its sub-entities: row id, entity name, then the columns.
struct Table {
  std::string name;
  std::vector<Column> columns;
  std::map<std::string, int, std::less<>> columnIndex;  // every key of the tree
  std::vector<std::vector<std::string>> indexes;
  std::string selectList;  // "t0.Z_PK, t0.Z_ENT, t0.<column>, ...", every column in order
};
}  // namespace coredata_detail

class NSEntityDescription {
 public:
  const std::string& name() const { return name_; }
  const std::string& managedObjectClassName() const { return className_; }
  const NSEntityDescription* superentity() const { return parent_; }
  const std::vector<const NSEntityDescription*>& subentities() const { return children_; }
  const NSEntityDescription* rootEntity() const;
  // This entity and every entity below it.
  std::vector<const NSEntityDescription*> entityTree() const;
  bool isKindOfEntity(const NSEntityDescription* other) const;

  // Inherited keys first, then the entity's own, each in declaration order.
  const std::vector<NSAttributeDescription>& attributes() const { return attributes_; }
  const std::vector<NSRelationshipDescription>& relationships() const { return relationships_; }
  const NSAttributeDescription* attributeNamed(std::string_view name) const;
  const NSRelationshipDescription* relationshipNamed(std::string_view name) const;
  const NSEntityDescription* destinationOf(const NSRelationshipDescription& relationship) const;

  // The runtime class of the entity's rows: the class named in the model when it is registered
  // and descends from NSManagedObject, else NSManagedObject. Resolved at first use, which also
  // gives the class an "add<Key>Object:" method per to-many relationship that it lacks.
  Class* managedObjectClass() const;

  // The entity of that name in the context's model; null when there is none (or no model).
  static const NSEntityDescription* entityForName(std::string_view name,
                                                  const NSManagedObjectContext& context);
  // A new object of the named entity, inserted into the context. Raises
  // NSInvalidArgumentException for a name the model lacks.
  static std::shared_ptr<NSManagedObject> insertNewObjectForEntityForName(
      std::string_view name, NSManagedObjectContext& context);

  // Store layout: the table shared by the entity's tree and the column of a key of this entity
  // (-1 when the entity has no such key).
  const coredata_detail::Table& table() const { return *rootTable_; }
  int columnOf(std::string_view key) const;
  // The columns of the entity's keys (inherited ones included), in table order.
  const std::vector<int>& keyColumns() const { return keyColumns_; }

 private:
  friend class NSManagedObjectModel;
  std::string name_;
  std::string className_;
  const NSEntityDescription* parent_ = nullptr;
  std::vector<const NSEntityDescription*> children_;
  std::vector<NSAttributeDescription> attributes_;
  std::vector<NSRelationshipDescription> relationships_;
  std::map<std::string, const NSEntityDescription*, std::less<>> destinations_;
  // Hashed: every key read or written looks its column up here. The keys of an entity are a few
  // dozen names that differ in length and letters: their length and three letters part them well
  // enough, at less cost than hashing every byte.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept {
      const std::size_t n = key.size();
      if (n == 0) return 0;
      std::uint64_t hash = n;
      hash = hash * 131 + static_cast<unsigned char>(key[0]);
      hash = hash * 131 + static_cast<unsigned char>(key[n / 2]);
      hash = hash * 131 + static_cast<unsigned char>(key[n - 1]);
      return static_cast<std::size_t>(hash * 0x9E3779B97F4A7C15ULL);
    }
  };
  std::unordered_map<std::string, int, KeyHash, std::equal_to<>> columns_;
  std::vector<int> keyColumns_;
  std::unique_ptr<coredata_detail::Table> table_;  // root entities only
  const coredata_detail::Table* rootTable_ = nullptr;  // the root entity's table, for every entity
  mutable std::once_flag classOnce_;
  mutable Class* class_ = nullptr;
};

class NSManagedObjectModel {
 public:
  // The model in a model folder (or a model file); null when it is missing or unreadable.
  static std::shared_ptr<NSManagedObjectModel> modelWithContentsOfURL(const URL& url);
  // The model of a model file's text; null with `error` set when it is not well formed.
  static std::shared_ptr<NSManagedObjectModel> modelWithText(std::string_view text,
                                                             std::string* error = nullptr);

  const std::string& versionIdentifier() const { return version_; }
  // In declaration order.
  std::vector<const NSEntityDescription*> entities() const;
  const NSEntityDescription* entityNamed(std::string_view name) const;
  // The canonical text of the store layout (entities, keys, kinds), which a store keeps to tell
  // which changes it can take in place.
  const std::string& layoutText() const { return layout_; }

 private:
  std::string version_;
  std::vector<std::unique_ptr<NSEntityDescription>> entities_;
  std::string layout_;
};

}  // namespace platform

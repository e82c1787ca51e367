/*
 * Parses the text of an object model into linked entity descriptions and works out from them how a
 * store lays out its tables. The text is read line by line into entities; later passes then merge
 * inherited keys, join relationships to their inverses, give each root entity one table, add
 * indexes and write the layout text. The passes build on what earlier ones set, so their order
 * matters. The model owns its entities, so pointers to them are good only while it lives. The
 * runtime class of an entity is settled later, at first use.
 */
#include "platform/coredata/managed_object_model.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/coredata/managed_object.h"
#include "platform/coredata/managed_object_context.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/file_manager.h"
#include "platform/foundation/system/url.h"
#include "platform/runtime/class_builder.h"

namespace platform {
namespace {

// Made once at first use and not freed, so views of its keys stay good for the life of the
// process. The transparent comparison lets the parser look up a string_view without building a
// string.
const std::map<std::string, NSAttributeType, std::less<>>& attributeKinds() {
  static const auto* kinds = new std::map<std::string, NSAttributeType, std::less<>>{
      {"string", NSAttributeType::string},   {"integer16", NSAttributeType::integer16},
      {"integer32", NSAttributeType::integer32}, {"integer64", NSAttributeType::integer64},
      {"boolean", NSAttributeType::boolean}, {"double", NSAttributeType::double_},
      {"date", NSAttributeType::date},       {"binary", NSAttributeType::binary},
      {"number", NSAttributeType::number}};
  return *kinds;
}

// Searches the name-to-kind map by value, so the layout text spells a kind just as the model file
// does. Every enumerator has an entry, which leaves "?" for a value outside the enum.
std::string_view kindName(NSAttributeType type) {
  for (const auto& [name, kind] : attributeKinds()) {
    if (kind == type) return name;
  }
  return "?";
}

// The words of a line, parted by blanks, into `words` (emptied first).
void splitWords(std::string_view line, std::vector<std::string_view>& words) {
  words.clear();
  // '\r' counts as a blank, so a file with CRLF line ends gives the same words as one with LF.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && blank(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !blank(line[at])) ++at;
    // The test fails only when blanks end the line, and then no empty word is added. The words are
    // views into the caller's text and own nothing.
    if (at > start) words.push_back(line.substr(start, at - start));
  }
}

// Accepts 1 to 128 ASCII letters, digits or underscores. The select list puts key names between
// double quotes as they are, and the layout text parts names with spaces, so a quote or a blank
// let in here would break one or the other.
bool isPlainName(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
      return false;
    }
  }
  return true;
}

// Takes dots as well, as in "app.Note", and sets no length limit; a class name goes into neither
// the tables nor the layout text.
bool isClassName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '.')) {
      return false;
    }
  }
  return true;
}

// Changes only a first letter from a to z: 'n' is 110 and 'N' is 78, so "notes" becomes "Notes". A
// leading digit, underscore or capital stays as it is.
std::string capitalized(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
  return text;
}

}  // namespace

// The climb ends because a parent must already be declared when a sub-entity names it, which rules
// out a cycle. A root entity returns itself.
const NSEntityDescription* NSEntityDescription::rootEntity() const {
  const NSEntityDescription* entity = this;
  while (entity->parent_ != nullptr) entity = entity->parent_;
  return entity;
}

std::vector<const NSEntityDescription*> NSEntityDescription::entityTree() const {
  std::vector<const NSEntityDescription*> tree{this};
  // The vector is its own queue: children are appended while it is walked, so the result runs
  // level by level. With B and C under A, and D under B, it is A, B, C, D. An index survives the
  // reallocation that push_back may cause; an iterator would not.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto* child : tree[i]->children_) tree.push_back(child);
  }
  return tree;
}

// An entity counts as its own kind. A null `other` gives false, since the loop ends before null is
// compared.
bool NSEntityDescription::isKindOfEntity(const NSEntityDescription* other) const {
  for (const NSEntityDescription* e = this; e != nullptr; e = e->parent_) {
    if (e == other) return true;
  }
  return false;
}

// Finds inherited keys too, because the parser copies them into attributes_. The pointer leads
// into that vector, so it would dangle if the vector changed; after parsing it does not.
const NSAttributeDescription* NSEntityDescription::attributeNamed(std::string_view name) const {
  for (const auto& a : attributes_) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

const NSRelationshipDescription* NSEntityDescription::relationshipNamed(
    std::string_view name) const {
  for (const auto& r : relationships_) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

// Matches by name alone among this entity's own and inherited links, so pass a relationship that
// belongs to this entity.
const NSEntityDescription* NSEntityDescription::destinationOf(
    const NSRelationshipDescription& relationship) const {
  auto it = destinations_.find(relationship.name);
  return it == destinations_.end() ? nullptr : it->second;
}

// To-many relationships answer -1 as well, since they have no column.
int NSEntityDescription::columnOf(std::string_view key) const {
  auto it = columns_.find(key);
  return it == columns_.end() ? -1 : it->second;
}

Class* NSEntityDescription::managedObjectClass() const {
  // Settled once per entity, even when several threads ask together, and cached: a class
  // registered after the first call is not picked up.
  std::call_once(classOnce_, [this] {
    Class* base = NSManagedObject::staticClass();
    Class* cls = NSClassFromString(className_);
    // The fallback returns before any method is added, so the shared base class does not gain the
    // adders of one entity.
    if (cls == nullptr || !cls->isSubclassOf(base)) {
      class_ = base;
      return;
    }
    for (const auto& r : relationships_) {
      if (!r.toMany) continue;
      const std::string sel = "add" + capitalized(r.name) + "Object:";
      // For a to-many "notes" the selector is "addNotesObject:". A class that already answers it
      // keeps its own method.
      if (class_respondsToSelector(cls, Sel::named(sel))) continue;
      const std::string key = r.name;
      // The method outlives the loop, so it captures a copy of the key. It does nothing when the
      // receiver or the argument is not a managed object, a null argument included.
      addMethod(cls, sel, [key](Object& self, const Id& object) {
        auto* row = dynamic_cast<NSManagedObject*>(&self);
        auto child = std::dynamic_pointer_cast<NSManagedObject>(object);
        if (row != nullptr && child) row->addObject(key, child);
      });
    }
    class_ = cls;
  });
  return class_;
}

const NSEntityDescription* NSEntityDescription::entityForName(
    std::string_view name, const NSManagedObjectContext& context) {
  auto model = context.managedObjectModel();
  return model ? model->entityNamed(name) : nullptr;
}

std::shared_ptr<NSManagedObject> NSEntityDescription::insertNewObjectForEntityForName(
    std::string_view name, NSManagedObjectContext& context) {
  const NSEntityDescription* entity = entityForName(name, context);
  if (entity == nullptr) {
    // This relies on raise not returning, since the entity is dereferenced right after.
    NSException::raise(NSInvalidArgumentException,
                       "+entityForName: could not locate an entity named '" + std::string(name) +
                           "' in this model.");
  }
  return context.insertNewObject(*entity);
}

std::vector<const NSEntityDescription*> NSManagedObjectModel::entities() const {
  std::vector<const NSEntityDescription*> list;
  for (const auto& e : entities_) list.push_back(e.get());
  return list;
}

const NSEntityDescription* NSManagedObjectModel::entityNamed(std::string_view name) const {
  for (const auto& e : entities_) {
    if (e->name_ == name) return e.get();
  }
  return nullptr;
}

std::shared_ptr<NSManagedObjectModel> NSManagedObjectModel::modelWithContentsOfURL(
    const URL& url) {
  std::string path = AppSandbox::resolve(url.path());
  bool isFolder = false;
  if (!FileManager::defaultManager()->fileExistsAtPath(path, &isFolder)) return nullptr;
  if (isFolder) path += "/model";
  auto bytes = FileManager::defaultManager()->contentsAtPath(path);
  if (!bytes) return nullptr;
  // No error string is passed, so a malformed text gives the same null as a missing file. A caller
  // that needs the reason has to use modelWithText.
  return modelWithText(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

std::shared_ptr<NSManagedObjectModel> NSManagedObjectModel::modelWithText(std::string_view text,
                                                                          std::string* error) {
  auto model = std::shared_ptr<NSManagedObjectModel>(new NSManagedObjectModel);
  std::string message;
  auto fail = [&](int line, const std::string& what) {
    message = "line " + std::to_string(line) + ": " + what;
    return nullptr;
  };
  // Index lines wait here until the columns are numbered, because an index may name a key declared
  // below it.
  struct PendingIndex {
    NSEntityDescription* entity;
    std::vector<std::string> keys;
    int line;
  };
  std::vector<PendingIndex> indexes;
  NSEntityDescription* current = nullptr;
  std::string_view rest = text;
  std::vector<std::string_view> w;
  int number = 0;
  // Runs at once. Wrapping the steps in a lambda brings every failure to one place that fills
  // `error`, and the half-built model is then dropped.
  auto result = [&]() -> std::shared_ptr<NSManagedObjectModel> {
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      // The last line may lack a line feed: find then gives npos, the rest becomes empty and the
      // loop ends after this line.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      ++number;
      if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
      splitWords(line, w);
      if (w.empty()) continue;
      const std::string_view verb = w[0];
      if (verb == "model") {
        // A second model line is refused because version_ is then already filled.
        if (w.size() != 2 || !model->version_.empty()) return fail(number, "bad model line");
        model->version_ = w[1];
      } else if (verb == "entity") {
        if ((w.size() != 3 && w.size() != 5) || !isPlainName(w[1]) || !isClassName(w[2]) ||
            model->entityNamed(w[1]) != nullptr) {
          return fail(number, "bad entity line");
        }
        auto entity = std::make_unique<NSEntityDescription>();
        entity->name_ = w[1];
        entity->className_ = w[2];
        if (w.size() == 5) {
          // The new entity is not in the list yet, so it cannot name itself as its parent. This
          // also puts each parent before its sub-entities in entities_, an order the inheritance
          // pass needs.
          auto* parent = const_cast<NSEntityDescription*>(model->entityNamed(w[4]));
          if (w[3] != "parent" || parent == nullptr) return fail(number, "unknown parent");
          entity->parent_ = parent;
          // With the parent's keys copied in now, the duplicate checks below also refuse a key
          // that the parent already has.
          entity->attributes_ = parent->attributes_;
          entity->relationships_ = parent->relationships_;
          parent->children_.push_back(entity.get());
        }
        // The entity lives on the heap, so this pointer stays good when it is moved into entities_
        // and when that vector grows.
        current = entity.get();
        model->entities_.push_back(std::move(entity));
      } else if (current == nullptr) {
        return fail(number, "a key line before any entity");
      } else if (verb == "attribute") {
        // w[2] is read only when there are three words; a shorter line gets end() and is refused
        // below.
        auto kind = w.size() >= 3 ? attributeKinds().find(w[2]) : attributeKinds().end();
        const bool optional = w.size() == 4 && w[3] == "optional";
        if (w.size() < 3 || w.size() > 4 || (w.size() == 4 && !optional) || !isPlainName(w[1]) ||
            kind == attributeKinds().end() || current->attributeNamed(w[1]) ||
            current->relationshipNamed(w[1])) {
          return fail(number, "bad attribute line");
        }
        current->attributes_.push_back({std::string(w[1]), kind->second, optional});
      } else if (verb == "toOne" || verb == "toMany") {
        const bool toMany = verb == "toMany";
        // Only a to-many line may end in "cascade". On a to-one line the fifth word leaves this
        // false, and the word count then refuses the line.
        const bool cascade = toMany && w.size() == 5 && w[4] == "cascade";
        if ((w.size() != 4 && !cascade) || !isPlainName(w[1]) || !isPlainName(w[2]) ||
            !isPlainName(w[3]) || current->attributeNamed(w[1]) ||
            current->relationshipNamed(w[1])) {
          return fail(number, "bad relationship line");
        }
        current->relationships_.push_back(
            {std::string(w[1]), std::string(w[2]), std::string(w[3]), toMany, cascade});
      } else if (verb == "index") {
        // At least one key is required, which the front() call in the link index pass relies on.
        if (w.size() < 2) return fail(number, "bad index line");
        indexes.push_back({current, std::vector<std::string>(w.begin() + 1, w.end()), number});
      } else {
        return fail(number, "unknown line \"" + std::string(verb) + "\"");
      }
    }
    if (model->version_.empty() || model->entities_.empty()) {
      return fail(number, "no model line or no entity");
    }
    // Sub-entities inherit what their parent declared after them too: copy again, parents first.
    for (auto& e : model->entities_) {
      if (e->parent_ == nullptr) continue;
      std::vector<NSAttributeDescription> attributes = e->parent_->attributes_;
      std::vector<NSRelationshipDescription> relationships = e->parent_->relationships_;
      // Appends only the keys the parent lacks, as the inherited ones already stand in front. A
      // parent with a and b and a sub-entity with a, b and c give a, b, c.
      for (const auto& a : e->attributes_) {
        if (!e->parent_->attributeNamed(a.name)) attributes.push_back(a);
      }
      for (const auto& r : e->relationships_) {
        if (!e->parent_->relationshipNamed(r.name)) relationships.push_back(r);
      }
      e->attributes_ = std::move(attributes);
      e->relationships_ = std::move(relationships);
    }
    // Relationships: destinations and inverses.
    for (auto& e : model->entities_) {
      for (const auto& r : e->relationships_) {
        const NSEntityDescription* destination = model->entityNamed(r.destinationEntityName);
        if (destination == nullptr) return fail(0, "unknown destination " + r.destinationEntityName);
        const NSRelationshipDescription* inverse = destination->relationshipNamed(r.inverseName);
        const NSEntityDescription* back =
            inverse ? model->entityNamed(inverse->destinationEntityName) : nullptr;
        // A sub-entity holds inherited links whose inverse points at its parent, so the way back
        // is tested with isKindOfEntity and not for equality. Equal toMany flags are refused,
        // which rules out one-to-one and many-to-many pairs.
        if (inverse == nullptr || inverse->inverseName != r.name || back == nullptr ||
            !e->isKindOfEntity(back) || r.toMany == inverse->toMany) {
          return fail(0, "relationship " + e->name_ + "." + r.name +
                             " needs a to-one/to-many inverse pair");
        }
        e->destinations_[r.name] = destination;
      }
    }
    // Tables: one per root entity, with every key of its tree.
    for (auto& e : model->entities_) {
      if (e->parent_ != nullptr) continue;
      auto table = std::make_unique<coredata_detail::Table>();
      table->name = e->name_;
      // The root comes first, so its keys take the lowest columns. If the root has a and b, one
      // sub-entity adds c and another adds d, the columns are a=0, b=1, c=2, d=3, and the second
      // sub-entity uses 0, 1 and 3.
      for (const NSEntityDescription* member : e->entityTree()) {
        auto* m = const_cast<NSEntityDescription*>(member);
        for (const auto& a : m->attributes_) {
          auto it = table->columnIndex.find(a.name);
          if (it != table->columnIndex.end()) {
            // Reached by inherited keys, which find their own column, and by sub-entities that
            // declare the same key separately. The latter share one column, so their kinds must
            // agree.
            const auto& c = table->columns[it->second];
            if (c.toOne || c.type != a.type) return fail(0, "key " + a.name + " differs in kind");
          } else {
            table->columnIndex[a.name] = static_cast<int>(table->columns.size());
            table->columns.push_back({a.name, false, a.type, nullptr});
          }
          m->columns_[a.name] = table->columnIndex[a.name];
        }
        for (const auto& r : m->relationships_) {
          // A to-many side has no column: the link is held in the to-one column of its inverse.
          if (r.toMany) continue;
          auto it = table->columnIndex.find(r.name);
          const NSEntityDescription* destination = m->destinations_[r.name];
          if (it != table->columnIndex.end()) {
            const auto& c = table->columns[it->second];
            if (!c.toOne || c.destination != destination) {
              return fail(0, "key " + r.name + " differs in kind");
            }
          } else {
            table->columnIndex[r.name] = static_cast<int>(table->columns.size());
            table->columns.push_back({r.name, true, NSAttributeType::integer64, destination});
          }
          m->columns_[r.name] = table->columnIndex[r.name];
        }
      }
      table->selectList = "t0.Z_PK, t0.Z_ENT";
      // Two fixed columns come first, so table column i is result column i + 2.
      for (const auto& c : table->columns) table->selectList += ", t0.\"" + c.name + "\"";
      e->table_ = std::move(table);
    }
    for (auto& e : model->entities_) {
      e->rootTable_ = e->rootEntity()->table_.get();
      for (const auto& [key, column] : e->columns_) e->keyColumns_.push_back(column);
      std::sort(e->keyColumns_.begin(), e->keyColumns_.end());
      std::sort(e->keyColumns_.begin(), e->keyColumns_.end());
    }
    for (auto& index : indexes) {
      for (const auto& key : index.keys) {
        // A to-many key is refused here too, as it has no column. An index declared on a
        // sub-entity goes to the root's table.
        if (index.entity->columnOf(key) < 0) return fail(index.line, "index of unknown key " + key);
      }
      const_cast<coredata_detail::Table&>(index.entity->table()).indexes.push_back(index.keys);
    }
    // Every link gets an index of its own unless an index starts with it.
    for (auto& e : model->entities_) {
      if (!e->table_) continue;
      for (const auto& c : e->table_->columns) {
        if (!c.toOne) continue;
        bool covered = false;
        // An index on "folder date" covers the link "folder", but one on "date folder" does not,
        // because only the leading key counts.
        for (const auto& keys : e->table_->indexes) covered = covered || keys.front() == c.name;
        if (!covered) e->table_->indexes.push_back({c.name});
      }
    }
    std::string& layout = model->layout_;
    // Stores compare this text byte for byte and split it at spaces, so a change of its format
    // makes existing stores look different. Class names, indexes and the cascade flag are left
    // out, so changing those alone leaves the layout the same.
    for (const auto& e : model->entities_) {
      layout.append("entity ").append(e->name_).append(" ");
      layout.append(e->parent_ ? e->parent_->name_ : "-").append("\n");
      for (const auto& a : e->attributes_) {
        layout.append("attribute ").append(e->name_).append(" ").append(a.name).append(" ");
        layout.append(kindName(a.type)).append(a.optional ? " 1\n" : " 0\n");
      }
      for (const auto& r : e->relationships_) {
        layout.append(r.toMany ? "toMany " : "toOne ").append(e->name_).append(" ");
        layout.append(r.name).append(" ").append(r.destinationEntityName).append(" ");
        layout.append(r.inverseName).append("\n");
      }
    }
    return model;
  }();
  if (!result && error != nullptr) *error = message;
  return result;
}

}  // namespace platform

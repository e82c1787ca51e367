/*
 * Builds protocol objects and answers queries about them through one process-wide table. A builder
 * allocates a protocol and fills it without taking the lock, and registerProtocol then publishes
 * it by name, so the filling comes first. Inheritance is stored as names and looked up at query
 * time, which lets a parent be registered after its child. The lock covers the table, not the
 * contents of a protocol.
 */
#include "platform/runtime/protocol.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "platform/runtime/ns_object.h"

namespace platform {
namespace {

struct ProtocolTable {
  std::shared_mutex lock;
  std::unordered_map<std::string, Protocol*> byName;
  // Holds a reference to each built protocol, so the raw pointers in byName and in the builders
  // stay valid.
  std::vector<std::shared_ptr<Object>> owners;
};

ProtocolTable& protocolTable() {
  static ProtocolTable* t = new ProtocolTable;
  return *t;
}

}  // namespace

QVX_DEFINE_CLASS(Protocol, "Protocol", NSObject) {
  builder.image("/usr/lib/libobjc.A.dylib");
}

ProtocolBuilder::ProtocolBuilder(std::string name) {
  Id obj = Protocol::staticClass()->allocInstance();
  protocol_ = static_cast<Protocol*>(obj.get());
  protocol_->name_ = std::move(name);
  ProtocolTable& t = protocolTable();
  std::unique_lock lock(t.lock);
  t.owners.push_back(std::move(obj));  // kept for the process, like the class registry
}

ProtocolBuilder& ProtocolBuilder::inherits(std::string name) {
  protocol_->inherited_.push_back(std::move(name));
  return *this;
}

ProtocolBuilder& ProtocolBuilder::required(std::string_view sel, std::string types, bool instance) {
  protocol_->entries_.push_back({{Sel::named(sel), std::move(types)}, true, instance});
  return *this;
}

ProtocolBuilder& ProtocolBuilder::optional(std::string_view sel, std::string types, bool instance) {
  protocol_->entries_.push_back({{Sel::named(sel), std::move(types)}, false, instance});
  return *this;
}

Protocol* ProtocolBuilder::registerProtocol() {
  ProtocolTable& t = protocolTable();
  std::unique_lock lock(t.lock);
  // emplace leaves an existing entry alone, so the first registration of a name wins and a later
  // builder's own protocol stays unreachable by name.
  auto [it, inserted] = t.byName.emplace(protocol_->name(), protocol_);
  return it->second;
}

Protocol* objc_getProtocol(std::string_view name) {
  ProtocolTable& t = protocolTable();
  std::shared_lock lock(t.lock);
  auto it = t.byName.find(std::string(name));
  return it == t.byName.end() ? nullptr : it->second;
}

const char* protocol_getName(const Protocol* protocol) {
  return protocol ? protocol->name().c_str() : nullptr;
}

bool protocol_conformsToProtocol(const Protocol* protocol, const Protocol* other) {
  if (protocol == nullptr || other == nullptr) return false;
  if (protocol == other || protocol->name() == other->name()) return true;
  for (const std::string& name : protocol->inheritedNames()) {
    if (name == other->name()) return true;
    // An unregistered parent comes back as null and conforms to nothing, so only the name test
    // above can match it. The lookup drops its shared lock before the recursion takes it again.
    if (protocol_conformsToProtocol(objc_getProtocol(name), other)) return true;
  }
  return false;
}

MethodDescription protocol_getMethodDescription(const Protocol* protocol, Sel sel, bool isRequired,
                                                bool isInstanceMethod) {
  if (protocol == nullptr) return {};
  for (const auto& e : protocol->entries_) {
    // Both flags must match, so a selector declared optional here does not hide a required one in
    // a parent.
    if (e.description.name == sel && e.required == isRequired && e.instance == isInstanceMethod) {
      return e.description;
    }
  }
  for (const std::string& name : protocol->inheritedNames()) {
    MethodDescription d =
        protocol_getMethodDescription(objc_getProtocol(name), sel, isRequired, isInstanceMethod);
    if (d.name) return d;
  }
  return {};
}

std::vector<MethodDescription> protocol_copyMethodDescriptionList(const Protocol* protocol,
                                                                  bool isRequired,
                                                                  bool isInstanceMethod) {
  std::vector<MethodDescription> out;
  if (protocol == nullptr) return out;
  // Own entries only, in declaration order; unlike the single lookup above, parents are not
  // searched.
  for (const auto& e : protocol->entries_) {
    if (e.required == isRequired && e.instance == isInstanceMethod) out.push_back(e.description);
  }
  return out;
}

}  // namespace platform

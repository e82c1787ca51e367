#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/object.h"
#include "platform/runtime/selector.h"

namespace platform {

class Class;
template <class T>
class ClassBuilder;
namespace rt {
template <class T>
struct InstanceAllocator;
}  // namespace rt

// A method description of a protocol; `name` is null when there is none.
struct MethodDescription {
  Sel name;
  std::string types;
};

// A protocol object: a name, the protocols it inherits, and required and optional method
// descriptions (instance and class). Registered once by name, never destroyed.
class Protocol final : public Object {
 public:
  static Class* staticClass();
  const std::string& name() const { return name_; }
  const std::vector<std::string>& inheritedNames() const { return inherited_; }

 private:
  static void qvxDefineClass(ClassBuilder<Protocol>& builder);
  template <class>
  friend struct rt::InstanceAllocator;
  friend class ProtocolBuilder;
  friend MethodDescription protocol_getMethodDescription(const Protocol*, Sel, bool, bool);
  friend std::vector<MethodDescription> protocol_copyMethodDescriptionList(const Protocol*, bool,
                                                                           bool);
  Protocol() = default;
  struct Entry {
    MethodDescription description;
    bool required;
    bool instance;
  };
  std::string name_;
  std::vector<std::string> inherited_;
  std::vector<Entry> entries_;
};

// ProtocolBuilder("UITableViewDelegate").inherits("UIScrollViewDelegate")
//     .optional("tableView:didSelectRowAtIndexPath:", "v32@0:8@16@24").registerProtocol();
class ProtocolBuilder {
 public:
  explicit ProtocolBuilder(std::string name);
  ProtocolBuilder& inherits(std::string name);
  ProtocolBuilder& required(std::string_view sel, std::string types, bool instance = true);
  ProtocolBuilder& optional(std::string_view sel, std::string types, bool instance = true);
  // Registers the protocol, or returns the one already registered under the name.
  Protocol* registerProtocol();

 private:
  Protocol* protocol_;
};

Protocol* objc_getProtocol(std::string_view name);  // null when unknown
inline Protocol* NSProtocolFromString(std::string_view name) {
  return objc_getProtocol(name);
}
const char* protocol_getName(const Protocol* protocol);
// Equal, or inherits (directly or not) from `other`.
bool protocol_conformsToProtocol(const Protocol* protocol, const Protocol* other);
// Searches the protocol and the protocols it inherits.
MethodDescription protocol_getMethodDescription(const Protocol* protocol, Sel sel, bool isRequired,
                                                bool isInstanceMethod);
std::vector<MethodDescription> protocol_copyMethodDescriptionList(const Protocol* protocol,
                                                                  bool isRequired,
                                                                  bool isInstanceMethod);

}  // namespace platform

#pragma once

// The runtime's function interface, named as on the platform.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/class.h"
#include "platform/runtime/imp.h"
#include "platform/runtime/object.h"
#include "platform/runtime/selector.h"

namespace platform {

class Protocol;

namespace rt {
// Everything needed to register a class (see ClassBuilder for the convenient form).
struct MethodDefinition {
  Sel sel;
  Imp imp = nullptr;
  std::string types;
};
struct ClassDefinition {
  std::string name;
  Class* superclass = nullptr;
  std::optional<std::string> image;  // none: a class made at run time
  std::string typeName;              // empty: the name without module prefix
  std::vector<std::string> protocols;
  std::vector<MethodDefinition> instanceMethods;
  std::vector<MethodDefinition> classMethods;
  Class::Factory factory;  // empty: the superclass's
  std::function<void(Class*)> load;
};
// Registers the class and its metaclass; null when the name is taken. Runs the class's load hook
// and own +load afterwards.
Class* registerClass(ClassDefinition def);
// How many classes were registered so far (classes are never removed): a name lookup's answer
// stays valid while this count stays the same.
std::uint64_t registeredClassCount();
}  // namespace rt

// Classes by name.
Class* NSClassFromString(std::string_view name);  // null for unknown names
Class* objc_getClass(std::string_view name);
std::string NSStringFromClass(const Class* cls);  // "" for null
const char* class_getName(const Class* cls);      // "nil" for null
Class* class_getSuperclass(const Class* cls);
bool class_isMetaClass(const Class* cls);
// The class of an object; for a class object, its metaclass.
Class* object_getClass(const Object* object);
inline Class* object_getClass(const Id& object) {
  return object_getClass(object.get());
}
// The printed type name ("HostingController<ContentView>").
std::string class_getTypeName(const Class* cls);
// The image the class came from; null for a class made at run time. A class registered with the
// image kAppExecutableImage (an app's own class) reports "<main bundle path>/<CFBundleExecutable>",
// resolved when asked (the bundle's name without ".app" when the key is missing): the main
// bundle exists only once the sandbox is set up, after the classes were registered.
const char* class_getImageName(const Class* cls);
inline constexpr const char* kAppExecutableImage = "@app-executable";
std::vector<Class*> objc_copyClassList();
// A new instance (not yet initialised): send an initialiser next.
Id class_createInstance(Class* cls);

// Methods.
Method* class_getInstanceMethod(const Class* cls, Sel sel);  // inherited included
Method* class_getClassMethod(const Class* cls, Sel sel);     // inherited included
// Own methods only, in the order they were added.
std::vector<Method*> class_copyMethodList(const Class* cls);
inline Sel method_getName(const Method* m) {
  return m ? m->name() : Sel();
}
inline const char* method_getTypeEncoding(const Method* m) {
  return m ? m->typeEncoding().c_str() : nullptr;
}
inline Imp method_getImplementation(const Method* m) {
  return m ? m->implementation() : nullptr;
}
// Returns the previous implementation.
Imp method_setImplementation(Method* m, Imp imp);
// Swaps the implementations; refused (false) when the type encodings differ.
bool method_exchangeImplementations(Method* m1, Method* m2);
// Adds a method to the class itself; refused (false) when the class already has its own method
// of that name (inherited ones do not count).
bool class_addMethod(Class* cls, Sel sel, Imp imp, std::string_view types);
// Sets the implementation of the class's own method (returning the old one), or adds the method.
Imp class_replaceMethod(Class* cls, Sel sel, Imp imp, std::string_view types);
// The implementation a send would run; the forwarding entry when none.
Imp class_getMethodImplementation(const Class* cls, Sel sel);
// Whether instances respond (the forwarding entry counts as absent).
bool class_respondsToSelector(const Class* cls, Sel sel);

// Protocol adoption.
bool class_addProtocol(Class* cls, const Protocol* protocol);
bool class_conformsToProtocol(const Class* cls, const Protocol* protocol);

}  // namespace platform

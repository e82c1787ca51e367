#pragma once

// Defining runtime classes in C++.
//
// A C++ class whose objects are runtime objects declares QVX_OBJECT(Type) and defines its runtime
// class once in a .cpp file with QVX_DEFINE_CLASS. The class is registered (with its metaclass)
// when the program or library starts, so lookup by name finds it, and its +load hooks run then.
// Its member functions send through the runtime, so an exchanged method answers every caller:
//
//   class Greeter : public NSObject {
//     QVX_OBJECT(Greeter)
//    public:
//     std::string greet(const std::string& who) const { return send<std::string>("greet:"_sel,
//     who); }
//   };
//
//   QVX_DEFINE_CLASS(Greeter, "Greeter", NSObject) {
//     builder.method("greet:", [](Greeter&, const std::string& who) { return "hello " + who; });
//   }
//
// An app subclass overriding one method and calling the inherited one:
//
//   QVX_DEFINE_CLASS(LoudGreeter, "MyApp.LoudGreeter", Greeter) {
//     builder.method("greet:", [](LoudGreeter& self, const std::string& who) {
//       return superSend<std::string>(self, "greet:"_sel, who) + "!";
//     });
//   }
//
// A class made at run time without a C++ type of its own (its instances are made by the nearest
// superclass with one):
//
//   Class* cls = ClassBuilder<>("Probe", NSObject::staticClass())
//                    .method("ping", [](Object&) { return true; }).registerClass();

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/runtime/class.h"
#include "platform/runtime/exception.h"
#include "platform/runtime/imp.h"
#include "platform/runtime/message_send.h"
#include "platform/runtime/runtime_functions.h"

namespace platform {

template <class T = Object>
class ClassBuilder {
 public:
  // `superclass` null makes a root class.
  ClassBuilder(std::string name, Class* superclass, Class::Factory factory = nullptr) {
    def_.name = std::move(name);
    def_.superclass = superclass;
    def_.factory = std::move(factory);
  }

  // The library the class is part of (class_getImageName); classes without one count as made at
  // run time.
  ClassBuilder& image(std::string path) {
    def_.image = std::move(path);
    return *this;
  }
  // The printed type name when it differs from the name without module prefix.
  ClassBuilder& typeName(std::string name) {
    def_.typeName = std::move(name);
    return *this;
  }
  // A view, not a made text: GCC 12's array-bounds check misreads a text made from a literal at
  // the call in optimised builds.
  ClassBuilder& protocol(std::string_view name) {
    def_.protocols.emplace_back(name);
    return *this;
  }
  // An instance method: `f` takes the receiver first (T&, Object&, Id, ...), then the arguments;
  // or `f` is a member function pointer. `types` defaults to the encoding of f's declared types.
  template <class F>
  ClassBuilder& method(std::string_view sel, F f, std::string types = {}) {
    def_.instanceMethods.push_back(make(sel, std::move(f), std::move(types)));
    return *this;
  }
  // A class method: `f` takes the class (Class*) first.
  template <class F>
  ClassBuilder& classMethod(std::string_view sel, F f, std::string types = {}) {
    def_.classMethods.push_back(make(sel, std::move(f), std::move(types)));
    return *this;
  }
  // Runs once, when the class is registered.
  ClassBuilder& load(std::function<void(Class*)> hook) {
    def_.load = std::move(hook);
    return *this;
  }
  // Runs once, before the first message to the class or one of its instances.
  template <class F>
  ClassBuilder& initialize(F f) {
    return classMethod("initialize", std::move(f));
  }

  // Registers the class; raises NSInternalInconsistencyException when the name is taken.
  Class* registerClass() {
    std::string name = def_.name;
    if (def_.image) {
      for (auto* list : {&def_.instanceMethods, &def_.classMethods}) {
        for (auto& m : *list) ImpFactory::setImageIfUnset(m.imp, *def_.image);
      }
    }
    Class* cls = rt::registerClass(std::move(def_));
    if (cls == nullptr) {
      NSException::raise(NSInternalInconsistencyException,
                         "class \"" + name + "\" is already registered");
    }
    return cls;
  }

  // Used by QVX_DEFINE_CLASS.
  Class* define(void (*body)(ClassBuilder&)) {
    body(*this);
    return registerClass();
  }

 private:
  template <class F>
  rt::MethodDefinition make(std::string_view sel, F f, std::string types) {
    using M = rt::MakerFor<F>;
    Sel s = Sel::named(sel);
    if (s.argumentCount() != M::argc) {
      NSException::raise(NSInvalidArgumentException,
                         "method " + std::string(sel) + " of " + def_.name + " takes " +
                             std::to_string(M::argc) + " arguments but its name has " +
                             std::to_string(s.argumentCount()));
    }
    Imp imp = makeImp(std::move(f));
    return rt::MethodDefinition{s, imp, types.empty() ? imp->types() : std::move(types)};
  }

  rt::ClassDefinition def_;
};

// The runtime class of a C++ type declared with QVX_OBJECT.
template <class T>
Class* classOf() {
  return T::staticClass();
}

// A new, uninitialised instance of T's class (or of `cls`, a class whose instances are Ts).
template <class T>
std::shared_ptr<T> alloc(Class* cls = nullptr) {
  Id obj = (cls ? cls : T::staticClass())->allocInstance();
  auto typed = std::dynamic_pointer_cast<T>(obj);
  if (!typed) {
    NSException::raise(NSInvalidArgumentException, "instances of " +
                                                       (cls ? cls : T::staticClass())->name() +
                                                       " are not of the requested C++ type");
  }
  return typed;
}

// alloc + the runtime-dispatched `init` (an exchanged init runs for every object).
template <class T>
std::shared_ptr<T> create(Class* cls = nullptr) {
  auto obj = alloc<T>(cls);
  return std::dynamic_pointer_cast<T>(msgSend<Id>(obj, QVX_SEL("init")));
}

// Adds a method to an existing class (a category method), its type encoding derived from the
// callable; refused (false) when the class already has its own method of that name.
template <class F>
bool addMethod(Class* cls, std::string_view sel, F f) {
  Imp imp = makeImp(std::move(f), cls && cls->imageName() ? cls->imageName() : std::string());
  return class_addMethod(cls, Sel::named(sel), imp, imp->types());
}

namespace rt {
// Makes the instances of a QVX_OBJECT class (its instance factory); every QVX_OBJECT class
// befriends it, so protected and private constructors serve as they do inside the class.
// A class that declares `static constexpr bool kInstancesInOneBlock = true` (its subclasses
// inherit it) gets each object and its reference counts in one allocation: meant for objects made
// and dropped in bulk. The block then lives until the last weak reference is gone, so the others
// keep two allocations and give their memory back as soon as the object dies.
template <class T>
struct InstanceAllocator {
  using value_type = T;
  InstanceAllocator() noexcept = default;
  template <class U>
  InstanceAllocator(const InstanceAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
  template <class U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U();
  }
  template <class U>
  void destroy(U* p) noexcept {
    p->~U();
  }
  template <class U>
  bool operator==(const InstanceAllocator<U>&) const noexcept {
    return true;
  }

  static Id makeInstance() {
    if constexpr (requires { requires T::kInstancesInOneBlock; }) {
      return std::allocate_shared<T>(InstanceAllocator());
    } else {
      return Id(new T());
    }
  }
};

struct NoSuperclass {};
template <class S>
Class* superclassOf() {
  if constexpr (std::is_same_v<S, NoSuperclass>) {
    return nullptr;
  } else {
    return S::staticClass();
  }
}
}  // namespace rt

// [super sel ...] from a method registered for class `Defining` (the receiver's own C++ class by
// default): the lookup starts at the superclass of `Defining`'s runtime class.
template <class R = void, class Defining = void, class Recv, class... A>
R superSend(Recv& self, Sel sel, A&&... args) {
  using D = std::conditional_t<std::is_void_v<Defining>, std::remove_cvref_t<Recv>, Defining>;
  Class* start = D::staticClass()->superclass();
  return msgSendSuper<R>(start, &self, sel, std::forward<A>(args)...);
}

}  // namespace platform

// In the class body: declares the runtime class accessor (and the definition body, which has
// the access rights of a member).
#define QVX_OBJECT(Type)                                               \
 public:                                                               \
  static ::platform::Class* staticClass();                             \
                                                                       \
 private:                                                              \
  static void qvxDefineClass(::platform::ClassBuilder<Type>& builder); \
  template <class>                                                     \
  friend struct ::platform::rt::InstanceAllocator;                     \
                                                                       \
 private:

// In one .cpp file: registers `Type` under `Name` as a subclass of `Super` (QVX_NO_SUPERCLASS
// for a root class); the braces that follow are the definition body, with `builder` (a
// ClassBuilder<Type>) in scope.
#define QVX_DEFINE_CLASS(Type, Name, Super)                                              \
  ::platform::Class* Type::staticClass() {                                               \
    static ::platform::Class* const qvx_cls =                                            \
        ::platform::ClassBuilder<Type>(                                                  \
            Name, ::platform::rt::superclassOf<Super>(),                                 \
            &::platform::rt::InstanceAllocator<Type>::makeInstance)                      \
            .define(&Type::qvxDefineClass);                                              \
    return qvx_cls;                                                                      \
  }                                                                                      \
  [[maybe_unused]] static ::platform::Class* const qvxClassRegistered_##Type =           \
      Type::staticClass();                                                               \
  void Type::qvxDefineClass(::platform::ClassBuilder<Type>& builder)

#define QVX_DEFINE_ROOT_CLASS(Type, Name) QVX_DEFINE_CLASS(Type, Name, ::platform::rt::NoSuperclass)

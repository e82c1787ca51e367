#pragma once

// Method implementations (IMP) and blocks as implementations.
//
// An implementation is a type-erased callable receiving the receiver first and then the method's
// arguments. Implementations are made from any C++ callable whose first parameter is the receiver
// (Object&, T&, T*, Id, std::shared_ptr<T> or Class* for class methods), or from a member function
// pointer. They live for the rest of the process, like code, and compare by identity.

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/runtime/type_encoding.h"

namespace platform {

class Block;

// The carrier signature of an implementation or call site; one instance per distinct signature.
struct TypeSignature {
  const std::type_info* type = nullptr;  // typeid of Rn(An...)
  const std::type_info* args = nullptr;  // typeid of std::tuple<An...>
  std::string encoding;                  // encoding of the carrier types
  std::string readable;                  // "void (bool)"
};

class ImpBody;
// The platform's IMP: a stable handle, compared by identity.
using Imp = const ImpBody*;

class ImpBody {
 public:
  virtual ~ImpBody() = default;
  ImpBody(const ImpBody&) = delete;
  ImpBody& operator=(const ImpBody&) = delete;

  const TypeSignature* signature() const { return signature_; }
  // typeid of the carrier signature: the fast identity check of a send.
  const std::type_info* typeKey() const { return typeKey_; }
  // A type-erased plain function.
  using Entry = void (*)();
  // The function a typed send calls with this implementation, the receiver, the selector and the
  // arguments (cast back to the invoke function of the signature `typeKey()` names); null for the
  // forwarding entry.
  Entry entry() const { return entry_; }
  // The method type encoding of the declared types ("v20@0:8B16").
  const std::string& types() const { return types_; }
  // The image (library path) whose code this is; empty when unknown.
  const std::string& imageName() const { return image_; }
  // The block behind a block implementation, else null.
  const std::shared_ptr<const Block>& block() const { return block_; }
  bool isForwarding() const { return forwarding_; }
  int argumentCount() const { return argumentCount_; }

  // Calls with boxed carrier arguments (one std::any per argument); returns the boxed result
  // (empty for void). Throws NSException on a type mismatch.
  virtual std::any invokeBoxed(Object* self, Sel cmd, std::vector<std::any>& args) const = 0;

 protected:
  explicit ImpBody(Entry entry = nullptr) : entry_(entry) {}

 private:
  friend struct ImpFactory;
  friend struct ForwardingAccess;
  const TypeSignature* signature_ = nullptr;
  const std::type_info* typeKey_ = nullptr;
  Entry entry_ = nullptr;
  std::string types_;
  std::string image_;
  std::shared_ptr<const Block> block_;
  bool forwarding_ = false;
  int argumentCount_ = 0;
};

namespace rt {

std::string demangle(const char* mangled);

template <class Rn, class... An>
const TypeSignature* signatureOf() {
  static const TypeSignature* sig = [] {
    auto* s = new TypeSignature;
    s->type = &typeid(Rn(An...));
    s->args = &typeid(std::tuple<An...>);
    s->encoding = methodEncoding<Rn, An...>();
    s->readable = demangle(typeid(Rn(An...)).name());
    return s;
  }();
  return sig;
}

[[noreturn]] void throwBoxedMismatch(Object* self, Sel cmd, const ImpBody& imp, std::size_t index,
                                     const std::any& got);
[[noreturn]] void throwBadReceiver(Object* self, const char* wanted);

// An implementation of one carrier signature, called through one plain function (its entry): the
// callable itself when it holds no state, else a function that runs the std::function kept beside
// it. The cache keeps the entry beside the implementation, so a send costs one indirect call after
// the cache probe.
template <class Rn, class... An>
class TypedImp final : public ImpBody {
 public:
  using Invoke = Rn (*)(const TypedImp&, Object*, Sel, An...);
  using Fn = std::function<Rn(Object*, Sel, An...)>;
  explicit TypedImp(Invoke stateless) : ImpBody(reinterpret_cast<Entry>(stateless)) {}
  explicit TypedImp(Fn fn) : ImpBody(reinterpret_cast<Entry>(&callKept)), fn_(std::move(fn)) {}

  // The invoke function behind an entry of this signature.
  static Invoke invokeOf(Entry entry) { return reinterpret_cast<Invoke>(entry); }

  Rn call(Object* self, Sel cmd, An... args) const {
    return invokeOf(entry())(*this, self, cmd, std::move(args)...);
  }

  std::any invokeBoxed(Object* self, Sel cmd, std::vector<std::any>& args) const override {
    if (args.size() != sizeof...(An)) throwBoxedMismatch(self, cmd, *this, args.size(), std::any());
    return invokeAt(self, cmd, args, std::index_sequence_for<An...>());
  }

 private:
  template <std::size_t... I>
  std::any invokeAt(Object* self, Sel cmd, std::vector<std::any>& args,
                    std::index_sequence<I...>) const {
    std::tuple<An*...> ptrs{std::any_cast<An>(&args[I])...};
    (void)ptrs;
    ((std::get<I>(ptrs) == nullptr ? throwBoxedMismatch(self, cmd, *this, I, args[I]) : void()),
     ...);
    if constexpr (std::is_void_v<Rn>) {
      call(self, cmd, *std::get<I>(ptrs)...);
      return std::any();
    } else {
      return std::any(call(self, cmd, *std::get<I>(ptrs)...));
    }
  }

  static Rn callKept(const TypedImp& imp, Object* self, Sel cmd, An... args) {
    return imp.fn_(self, cmd, std::move(args)...);
  }

  Fn fn_;  // the callable with state; empty for one without
};

// Converts the raw receiver to the declared receiver parameter type.
template <class P>
decltype(auto) adaptReceiver(Object* self) {
  using D = std::remove_cvref_t<P>;
  if constexpr (std::is_same_v<D, Id>) {
    return self->self();
  } else if constexpr (IsSharedPtr<D>::value) {
    using U = typename IsSharedPtr<D>::element;
    auto p = std::dynamic_pointer_cast<U>(self->self());
    if (!p) throwBadReceiver(self, typeid(U).name());
    return p;
  } else if constexpr (std::is_pointer_v<D>) {
    using U = std::remove_cv_t<std::remove_pointer_t<D>>;
    if constexpr (std::is_same_v<U, Object>) {
      return self;
    } else {
      if (typeid(*self) == typeid(U)) return static_cast<U*>(self);
      auto* p = dynamic_cast<U*>(self);
      if (!p) throwBadReceiver(self, typeid(U).name());
      return p;
    }
  } else {
    static_assert(std::is_lvalue_reference_v<P>, "receiver must be a reference, pointer or Id");
    using U = std::remove_cv_t<std::remove_reference_t<P>>;
    if constexpr (std::is_same_v<U, Object>) {
      return static_cast<U&>(*self);
    } else {
      if (typeid(*self) == typeid(U)) return static_cast<U&>(*self);
      auto* p = dynamic_cast<U*>(self);
      if (!p) throwBadReceiver(self, typeid(U).name());
      return static_cast<U&>(*p);
    }
  }
}

// Signature of a callable: result, receiver parameter, other parameters.
template <class F>
struct CallableTraits : CallableTraits<decltype(&F::operator())> {};
template <class R, class Recv, class... P>
struct CallableTraits<R (*)(Recv, P...)> {
  using Result = R;
  using Receiver = Recv;
  using Params = std::tuple<P...>;
};
template <class R, class Recv, class... P>
struct CallableTraits<R(Recv, P...)> : CallableTraits<R (*)(Recv, P...)> {};
// Lambdas and function objects (the receiver is the callable's first parameter).
template <class C, class R, class Recv, class... P>
struct CallableTraits<R (C::*)(Recv, P...) const> : CallableTraits<R (*)(Recv, P...)> {};
template <class C, class R, class Recv, class... P>
struct CallableTraits<R (C::*)(Recv, P...)> : CallableTraits<R (*)(Recv, P...)> {};

template <class F>
struct MemberTraits : std::false_type {};
template <class C, class R, class... P>
struct MemberTraits<R (C::*)(P...)> : std::true_type {
  using Result = R;
  using Receiver = C&;
  using Params = std::tuple<P...>;
};
template <class C, class R, class... P>
struct MemberTraits<R (C::*)(P...) const> : std::true_type {
  using Result = R;
  using Receiver = const C&;
  using Params = std::tuple<P...>;
};

template <class F>
using Traits = std::conditional_t<MemberTraits<std::decay_t<F>>::value,
                                  MemberTraits<std::decay_t<F>>, CallableTraits<std::decay_t<F>>>;

template <class R, class Recv, class Tuple>
struct Maker;
template <class R, class Recv, class... P>
struct Maker<R, Recv, std::tuple<P...>> {
  using Rn = Norm<R>;
  using Body = TypedImp<Rn, Norm<P>...>;

  template <class F>
  static ImpBody* make(F f, bool ignoreCmd) {
    (void)ignoreCmd;
    if constexpr (std::is_empty_v<F> && std::is_default_constructible_v<F>) {
      // Nothing captured: any default-made copy of the callable does the same.
      return new Body(&callStateless<F>);
    } else {
      return new Body(typename Body::Fn([f = std::move(f)](Object* self, Sel, Norm<P>... args) {
        return callAdapted(f, self, args...);
      }));
    }
  }

  template <class F>
  static Rn callAdapted(const F& f, Object* self, Norm<P>&... args) {
    if constexpr (std::is_void_v<R>) {
      std::invoke(f, adaptReceiver<Recv>(self), denormalize<P>(args)...);
    } else {
      return normalize(std::invoke(f, adaptReceiver<Recv>(self), denormalize<P>(args)...));
    }
  }

  template <class F>
  static Rn callStateless(const Body&, Object* self, Sel, Norm<P>... args) {
    const F f{};
    return callAdapted(f, self, args...);
  }
  static const TypeSignature* signature() { return signatureOf<Norm<R>, Norm<P>...>(); }
  static std::string types() { return methodEncoding<R, P...>(); }
  static std::string blockSig() { return blockSignature<R, P...>(); }
  static constexpr int argc = sizeof...(P);
};

template <class F>
using MakerFor =
    Maker<typename Traits<F>::Result, typename Traits<F>::Receiver, typename Traits<F>::Params>;

}  // namespace rt

// Registers a new implementation (kept for the life of the process).
struct ImpFactory {
  static Imp publish(ImpBody* body, const TypeSignature* sig, std::string types, std::string image,
                     std::shared_ptr<const Block> block, int argc);
  // Gives an implementation made by a class definition the image of its class (before the class
  // is registered, so no reader can see the change).
  static void setImageIfUnset(Imp imp, const std::string& image);
};

// An implementation from a C++ callable or member function pointer; `image` is the library its
// code belongs to (reported by imp_getImageName).
template <class F>
Imp makeImp(F f, std::string image = {}) {
  using M = rt::MakerFor<F>;
  return ImpFactory::publish(M::make(std::move(f), false), M::signature(), M::types(),
                             std::move(image), nullptr, M::argc);
}

// The forwarding entry (_objc_msgForward): an implementation that counts as absent and makes a
// send go through message forwarding.
Imp objc_msgForward();

class Block;
using BlockRef = std::shared_ptr<const Block>;
// A block from a callable whose first parameter is the receiver; `signature` defaults to the one
// derived from the callable's types.
template <class F>
BlockRef makeBlock(F f, std::string signature = {}, std::string invokeImage = {});

// A block: a callable receiving the receiver first, then arguments, with its signature text
// ("v20@?0@8B16"). imp_implementationWithBlock gives the implementation that calls it.
class Block {
 public:
  const std::string& signature() const { return signature_; }
  // The image holding the block's code (what the block's invoke pointer resolves to); empty when
  // unknown.
  const std::string& invokeImageName() const { return invokeImage_; }
  Imp implementation() const { return imp_; }

 private:
  template <class F>
  friend std::shared_ptr<const Block> makeBlock(F f, std::string signature,
                                                std::string invokeImage);
  std::string signature_;
  std::string invokeImage_;
  Imp imp_ = nullptr;
};

// The image that block implementations are reported in (their trampolines live there).
extern const char* const kBlocksImageName;

// The method encoding for a block signature: double-quoted parts removed, "@?0@" becomes "@0:"
// ("v20@?0@8B16" gives "v20@0:8B16").
std::string methodEncodingFromBlockSignature(std::string_view signature);

template <class F>
BlockRef makeBlock(F f, std::string signature, std::string invokeImage) {
  using M = rt::MakerFor<F>;
  auto block = std::shared_ptr<Block>(new Block);
  block->signature_ = signature.empty() ? M::blockSig() : std::move(signature);
  block->invokeImage_ = std::move(invokeImage);
  block->imp_ = ImpFactory::publish(M::make(std::move(f), true), M::signature(),
                                    methodEncodingFromBlockSignature(block->signature_),
                                    kBlocksImageName, block, M::argc);
  return block;
}

Imp imp_implementationWithBlock(const BlockRef& block);
BlockRef imp_getBlock(Imp imp);
// Stand-in for dladdr on an implementation: the image path, or empty when unknown.
std::string imp_getImageName(Imp imp);

}  // namespace platform

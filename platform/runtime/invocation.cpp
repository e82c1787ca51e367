/*
 * Turns a method type encoding into a signature object, and carries a message as an object that
 * can be inspected, changed and sent again. The signature fixes how many argument slots a new
 * invocation gets. Target and selector are kept apart from those slots, so caller indices 0 and 1
 * never reach the vector. Invoking goes back through the boxed send, forwarding included, and
 * stores the result in the invocation.
 */
#include "platform/runtime/invocation.h"

#include <cctype>
#include <cstring>

namespace platform {
namespace {

// Splits "v20@0:8B16" into its type codes ("v", "@", ":", "B"), skipping the offsets.
bool splitTypes(std::string_view types, std::vector<std::string>& out) {
  std::size_t i = 0;
  while (i < types.size()) {
    std::size_t start = i;
    // Qualifiers, then one type.
    while (i < types.size() && std::strchr("rnNoORV", types[i]) != nullptr) ++i;
    if (i >= types.size()) return false;
    char c = types[i];
    // Only brackets of the opening kind are counted, so "{a={b=i}}" goes through depths 1, 2, 1, 0
    // and ends as one part. Text that runs out before depth 0 is malformed.
    if (c == '{' || c == '(' || c == '[') {
      char open = c;
      char close = c == '{' ? '}' : (c == '(' ? ')' : ']');
      int depth = 0;
      for (; i < types.size(); ++i) {
        if (types[i] == open) ++depth;
        if (types[i] == close && --depth == 0) break;
      }
      if (i >= types.size()) return false;
      ++i;
    } else if (c == '^') {
      ++i;
      std::vector<std::string> pointee;
      std::size_t rest = i;
      while (rest < types.size() && !std::isdigit(static_cast<unsigned char>(types[rest]))) ++rest;
      i = rest;
    } else if (c == '@') {
      ++i;
      if (i < types.size() && types[i] == '?') ++i;
      if (i < types.size() && types[i] == '"') {
        std::size_t end = types.find('"', i + 1);
        if (end == std::string_view::npos) return false;
        i = end + 1;
      }
    } else {
      ++i;
    }
    // The part keeps its qualifiers: "Vv16@0:8" yields "Vv", "@" and ":".
    out.emplace_back(types.substr(start, i - start));
    while (i < types.size() && std::isdigit(static_cast<unsigned char>(types[i]))) ++i;
  }
  // Empty text fails here, which is what lets signatureWithObjCTypes call front() on the parts.
  return !out.empty();
}

}  // namespace

QVX_DEFINE_CLASS(NSMethodSignature, "NSMethodSignature", NSObject) {
  builder.image("/System/Library/Frameworks/Foundation.framework/Foundation");
}

QVX_DEFINE_CLASS(NSInvocation, "NSInvocation", NSObject) {
  builder.image("/System/Library/Frameworks/Foundation.framework/Foundation");
}

std::shared_ptr<NSMethodSignature> NSMethodSignature::signatureWithObjCTypes(
    std::string_view types) {
  std::vector<std::string> parts;
  if (!splitTypes(types, parts)) return nullptr;
  auto sig = create<NSMethodSignature>();
  sig->types_ = std::string(types);
  sig->returnType_ = parts.front();
  // For "v20@0:8B16" the return type is "v" and the arguments are "@", ":" and "B", so
  // numberOfArguments() is 3.
  sig->argumentTypes_.assign(parts.begin() + 1, parts.end());
  return sig;
}

const std::string& NSMethodSignature::getArgumentTypeAtIndex(std::size_t index) const {
  if (index >= argumentTypes_.size()) {
    NSException::raise(NSInvalidArgumentException,
                       "-[NSMethodSignature getArgumentTypeAtIndex:]: index (" +
                           std::to_string(index) + ") out of bounds [0, " +
                           std::to_string(argumentTypes_.size()) + ")");
  }
  return argumentTypes_[index];
}

std::shared_ptr<NSInvocation> NSInvocation::invocationWithMethodSignature(
    const std::shared_ptr<NSMethodSignature>& signature) {
  auto inv = create<NSInvocation>();
  inv->signature_ = signature;
  // The guard keeps the unsigned subtraction from wrapping when fewer than two arguments are
  // encoded. Three arguments give one slot, empty until set.
  if (signature && signature->numberOfArguments() > 2) {
    inv->arguments_.resize(signature->numberOfArguments() - 2);
  }
  return inv;
}

std::any& NSInvocation::argumentSlot(std::size_t index) const {
  // Testing index < 2 first keeps index - 2 from wrapping. With one slot, index 2 is accepted and
  // 3 raises.
  if (index < 2 || index - 2 >= arguments_.size()) {
    NSException::raise(NSInvalidArgumentException,
                       "-[NSInvocation getArgument:atIndex:]: index (" + std::to_string(index) +
                           ") out of bounds [2, " + std::to_string(arguments_.size() + 2) + ")");
  }
  return arguments_[index - 2];
}

void NSInvocation::throwArgumentType(std::size_t index, const std::any& got) const {
  // getReturnValue passes -1 as the index to mark the return value.
  std::string what = index == static_cast<std::size_t>(-1) ? std::string("return value")
                                                           : "argument " + std::to_string(index);
  NSException::raise(NSInvalidArgumentException, "-[NSInvocation " + selector_.name() +
                                                     "]: " + what + " is a " +
                                                     rt::demangle(got.type().name()));
}

void NSInvocation::invokeWithTarget(const Id& target) {
  // sendBoxed takes a non-const reference, so it gets a copy and the stored arguments stay
  // unchanged for another invoke.
  std::vector<std::any> args = arguments_;
  returnValue_ = rt::sendBoxed(target.get(), nullptr, selector_, args);
}

}  // namespace platform

/*
 * Words the errors for calls whose receiver or arguments do not fit, and rewrites block signatures
 * as method encodings. The typed call templates reach the throwing helpers when a cast fails,
 * while makeBlock runs its signature through the rewrite before publishing.
 */
#include "platform/runtime/imp.h"

#include <cxxabi.h>

#include <cstdlib>

#include "platform/runtime/class.h"
#include "platform/runtime/exception.h"

namespace platform {

const char* const kBlocksImageName = "/usr/lib/system/libsystem_blocks.dylib";

namespace rt {

std::string demangle(const char* mangled) {
  int status = 0;
  char* text = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  // Null means the name could not be demangled, so the raw name is reported instead.
  if (text == nullptr) return mangled;
  std::string out(text);
  std::free(text);
  return out;
}

namespace {
// The bracket stays open, as in "-[Greeter", for callers to close. A class object's isa is a
// metaclass, which gives "+".
std::string receiverText(const Object* self) {
  Class* cls = self ? self->isa() : nullptr;
  if (cls == nullptr) return "?";
  return std::string(cls->isMetaClass() ? "+" : "-") + "[" + cls->name();
}
}  // namespace

void throwBoxedMismatch(Object* self, Sel cmd, const ImpBody& imp, std::size_t index,
                        const std::any& got) {
  std::string reason = receiverText(self) + " " + cmd.name() + "]: ";
  // invokeBoxed reports a wrong count with an empty `got` and the number of arguments received as
  // `index`.
  if (!got.has_value() && index != static_cast<std::size_t>(-1)) {
    reason += "wrong number of arguments (" + std::to_string(index) + ") for method signature ";
  } else {
    // Receiver and selector count as arguments 0 and 1, so index 0 is reported as argument 2.
    reason += "argument " + std::to_string(index + 2) + " is a " + demangle(got.type().name()) +
              ", which does not match the method signature ";
  }
  reason += imp.types();
  if (imp.signature()) reason += " (" + imp.signature()->readable + ")";
  NSException::raise(NSInvalidArgumentException, reason);
}

void throwBadReceiver(Object* self, const char* wanted) {
  NSException::raise(NSInvalidArgumentException,
                     receiverText(self) + "]: the receiver is not a " + demangle(wanted) +
                         " (implementation moved to an unrelated class?)");
}

void throwArgumentClassMismatch(const Object* got, const char* wanted) {
  NSException::raise(NSInvalidArgumentException, "object argument " + defaultDescription(got) +
                                                     " is not a " + demangle(wanted));
}

}  // namespace rt

std::string methodEncodingFromBlockSignature(std::string_view signature) {
  std::string stripped;
  bool quoted = false;
  for (char c : signature) {
    // Quotes toggle skipping; an unpaired one drops the rest of the text.
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted) stripped += c;
  }
  std::string out;
  const std::string from = "@?0@";
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = stripped.find(from, pos);
    if (hit == std::string::npos) {
      out.append(stripped, pos, std::string::npos);
      break;
    }
    out.append(stripped, pos, hit - pos);
    // Offsets carry over: in "v16@?0@8" the block sits at 0 and the receiver at 8, in "v16@0:8"
    // the receiver at 0 and the selector at 8.
    out += "@0:";
    pos = hit + from.size();
  }
  return out;
}

Imp imp_implementationWithBlock(const BlockRef& block) {
  return block ? block->implementation() : nullptr;
}

// Null for a null implementation and for one not made from a block.
BlockRef imp_getBlock(Imp imp) {
  return imp ? imp->block() : nullptr;
}

std::string imp_getImageName(Imp imp) {
  return imp ? imp->imageName() : std::string();
}

}  // namespace platform

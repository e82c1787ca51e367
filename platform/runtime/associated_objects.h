#pragma once

#include <cstdint>
#include <span>

#include "platform/runtime/object.h"

namespace platform {

// Association policies, with the platform's values.
enum class AssociationPolicy : std::uintptr_t {
  Assign = 0,  // not retained: reads as null once the value is gone
  RetainNonatomic = 1,
  CopyNonatomic = 3,
  Retain = 01401,  // atomic
  Copy = 01403,    // atomic
};
inline constexpr AssociationPolicy OBJC_ASSOCIATION_ASSIGN = AssociationPolicy::Assign;
inline constexpr AssociationPolicy OBJC_ASSOCIATION_RETAIN_NONATOMIC =
    AssociationPolicy::RetainNonatomic;
inline constexpr AssociationPolicy OBJC_ASSOCIATION_COPY_NONATOMIC =
    AssociationPolicy::CopyNonatomic;
inline constexpr AssociationPolicy OBJC_ASSOCIATION_RETAIN = AssociationPolicy::Retain;
inline constexpr AssociationPolicy OBJC_ASSOCIATION_COPY = AssociationPolicy::Copy;

// Associates `value` with `object` under `key` (the address of a static). Retained values are
// released with their owner; a null value removes the association. Copy policies send `copy`
// when the value responds to it. Safe from any thread, whatever the policy; works on class
// objects too.
void objc_setAssociatedObject(const Object* object, const void* key, const Id& value,
                              AssociationPolicy policy);
inline void objc_setAssociatedObject(const Id& object, const void* key, const Id& value,
                                     AssociationPolicy policy) {
  objc_setAssociatedObject(object.get(), key, value, policy);
}
Id objc_getAssociatedObject(const Object* object, const void* key);
inline Id objc_getAssociatedObject(const Id& object, const void* key) {
  return objc_getAssociatedObject(object.get(), key);
}
void objc_removeAssociatedObjects(const Object* object);

namespace rt {
struct AssociatedValue {
  const void* key;
  Id value;  // null removes the association
};
// objc_setAssociatedObject for several keys of one object, in order, as one change under the
// object's lock.
void setAssociatedObjects(const Object* object, std::span<const AssociatedValue> values,
                          AssociationPolicy policy);
}  // namespace rt

}  // namespace platform

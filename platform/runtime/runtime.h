#pragma once

// The object runtime: classes registered by name with metaclasses, selectors, methods with type
// encodings and replaceable implementations, message send with run-time type checks, forwarding,
// protocols, associated objects, weak references, monitors, key-value observing and exceptions.
//
// Platform name -> C++ name
//   id / Class / SEL / IMP / Method       Id / Class* / Sel / Imp / Method*
//   objc_msgSend / objc_msgSendSuper      msgSend<R>(recv, sel, ...) / msgSendSuper<R>(cls, recv,
//   ...) [obj m:x]                             obj->send<R>("m:"_sel, x) [super m:x] in a method of
//   class C    superSend<R>(self, "m:"_sel, x) performSelector:withObject:... performSelector(obj,
//   sel, a, b) NSClassFromString / objc_getClass     NSClassFromString(name) / objc_getClass(name)
//   NSStringFromClass / class_getName     NSStringFromClass(cls) / class_getName(cls)
//   String(describing: type(of:))         class_getTypeName(cls)
//   class_getImageName                    class_getImageName(cls) (null: made at run time)
//   object_getClass / class_getSuperclass object_getClass(obj) / class_getSuperclass(cls)
//   NSSelectorFromString / sel_getName    NSSelectorFromString / NSStringFromSelector / "x:"_sel
//   class_getInstanceMethod / ClassMethod class_getInstanceMethod / class_getClassMethod
//   class_copyMethodList                  class_copyMethodList (own methods, a vector)
//   method_get/setImplementation          method_getImplementation / method_setImplementation
//   method_exchangeImplementations        method_exchangeImplementations (false: encodings differ)
//   class_addMethod / class_replaceMethod class_addMethod / class_replaceMethod
//   imp_implementationWithBlock           makeBlock(callable) + imp_implementationWithBlock
//   imp_getBlock / dladdr(imp)            imp_getBlock / imp_getImageName
//   _objc_msgForward                      objc_msgForward()
//   objc_get/setAssociatedObject          objc_getAssociatedObject / objc_setAssociatedObject
//   @synchronized(obj) { ... }            Synchronized guard(obj); / synchronized(obj, block)
//   __weak                                Weak<T> (or std::weak_ptr)
//   @try / @catch                         tryCatch(block) / catch (const NSException&)
//   NSKeyValueObservation                 observeValue(obj, key, options, handler)
//   Protocol / objc_getProtocol           Protocol* / objc_getProtocol / ProtocolBuilder
//   +load / +initialize                   ClassBuilder::load / ClassBuilder::initialize
//   [[T alloc] init]                      create<T>() (alloc<T>() + a runtime-sent initialiser)
//
// Defining a class: see class_builder.h.

#include "platform/runtime/associated_objects.h"
#include "platform/runtime/class.h"
#include "platform/runtime/class_builder.h"
#include "platform/runtime/exception.h"
#include "platform/runtime/imp.h"
#include "platform/runtime/invocation.h"
#include "platform/runtime/key_value_observing.h"
#include "platform/runtime/message_send.h"
#include "platform/runtime/ns_coder.h"
#include "platform/runtime/notification_observing.h"
#include "platform/runtime/ns_object.h"
#include "platform/runtime/object.h"
#include "platform/runtime/protocol.h"
#include "platform/runtime/runtime_functions.h"
#include "platform/runtime/selector.h"
#include "platform/runtime/synchronized.h"

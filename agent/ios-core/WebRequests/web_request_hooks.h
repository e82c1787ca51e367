#pragma once

// The hook tables of the web request instrumentation, installed by the instrumentor's start and
// removed by its stop through the method-exchange engine, in this order: NSURLRequest (its
// designated initialiser and mutableCopyWithZone:), NSURLSessionTask (resume) and NSURLSession
// (the task factories).

#include "agent/ios-core/Swizzle/view_controller_hooks.h"

namespace qvx {

// Adds the twins, their backups and the helper methods to the URL loading classes, and the
// session dump as NSURLSession's debugDescription; once per process (the library's load entry,
// and every table accessor below).
void addWebRequestHookMethods();

const HookTable& urlRequestHookTable();
const HookTable& urlSessionTaskHookTable();
const HookTable& urlSessionHookTable();

void installWebRequestHooks();
void removeWebRequestHooks();

}  // namespace qvx

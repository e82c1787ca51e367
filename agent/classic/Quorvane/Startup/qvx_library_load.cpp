// The agent library registers its load entry while it is statically initialised; the app runs it
// once its sandbox is set up. Nothing else refers to this file, so only the shared library (built
// from whole archives) carries it: test programs linking the static module never auto-start.
#include "agent/classic/Quorvane/Startup/quorvane.h"
#include "platform/kernel/library_load.h"

namespace {

[[maybe_unused]] const bool kRegistered = [] {
  platform::registerLibraryLoadEntry("Quorvane", qvx::QVXAgentLibraryLoadEntry);
  return true;
}();

}  // namespace

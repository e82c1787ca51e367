/*
 * Labels a source path with the code base it comes from, by looking for directory markers inside
 * the path. The constructor gathers the markers of the three named modules; a lookup takes the
 * first one found in the path, maps it back to its module and returns that module's static label.
 */
#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/source_module_logging_provider.h"

namespace qvx {

SourceModuleLoggingProvider::SourceModuleLoggingProvider() {
  for (SourceModule module : {SourceModule::agent, SourceModule::replay, SourceModule::core}) {
    allowedPaths_.emplace_back(marker(module));
  }
}

std::string_view SourceModuleLoggingProvider::makeSourceModuleLogName(std::string_view path) const {
  for (const std::string& candidate : allowedPaths_) {
    // The slashes on both sides make this a match of a whole directory name:
    // "/src/QuorvaneSessionReplay/a.cpp" does not contain "/Quorvane/" and goes on to the replay
    // marker.
    if (path.find(candidate) != std::string_view::npos) {
      return label(makeSourceModule(candidate));
    }
  }
  return label(SourceModule::external);
}

SourceModuleLoggingProvider::SourceModule SourceModuleLoggingProvider::makeSourceModule(
    std::string_view candidate) {
  for (SourceModule module : {SourceModule::agent, SourceModule::replay, SourceModule::core}) {
    if (candidate == marker(module)) return module;
  }
  return SourceModule::external;
}

std::string_view SourceModuleLoggingProvider::marker(SourceModule module) {
  switch (module) {
    case SourceModule::agent:
      return "/Quorvane/";
    case SourceModule::replay:
      return "/QuorvaneSessionReplay/";
    case SourceModule::core:
      return "/ios-core/";
    case SourceModule::external:
      return "";
  }
  return "";
}

std::string_view SourceModuleLoggingProvider::label(SourceModule module) {
  switch (module) {
    case SourceModule::agent:
      return "Agent";
    case SourceModule::replay:
      return "Replay";
    case SourceModule::core:
      return "Core";
    case SourceModule::external:
      return "External";
  }
  return "External";
}

}  // namespace qvx

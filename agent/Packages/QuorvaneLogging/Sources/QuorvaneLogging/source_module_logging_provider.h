#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qvx {

// Names the code base a source file belongs to, for the module column of a log line.
class SourceModuleLoggingProviderProtocol {
 public:
  virtual ~SourceModuleLoggingProviderProtocol() = default;
  // Full source path to "Agent", "Replay", "Core" or "External". The result refers to static text.
  virtual std::string_view makeSourceModuleLogName(std::string_view path) const = 0;
};

class SourceModuleLoggingProvider final : public SourceModuleLoggingProviderProtocol {
 public:
  enum class SourceModule { agent, replay, core, external };

  SourceModuleLoggingProvider();

  std::string_view makeSourceModuleLogName(std::string_view path) const override;

  // Path marker to module: exact comparison with the three markers, anything else is external.
  static SourceModule makeSourceModule(std::string_view marker);
  static std::string_view marker(SourceModule module);
  static std::string_view label(SourceModule module);

  const std::vector<std::string>& allowedPaths() const { return allowedPaths_; }

 private:
  std::vector<std::string> allowedPaths_;
};

}  // namespace qvx

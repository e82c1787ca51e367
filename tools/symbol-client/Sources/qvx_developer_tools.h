#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qvx::symbols {

// One architecture of a Mach-O file as the UUID listing gives it.
struct QVXArchitecture {
  std::string arch;  // as the listing prints it (arm64, x86_64, ...)
  std::string uuid;  // 32 lowercase hex digits, no dashes
  bool operator==(const QVXArchitecture&) const = default;
};

// The developer tools the extractor runs as child processes (taken from PATH, never through a
// shell): the UUID listing ("llvm-dwarfdump-14 -u <file>") and the load-command listing
// ("llvm-otool-14 -l -arch <arch> <file>"). Every run is drained while it runs and killed when it
// passes its wait time.
class QVXDeveloperTools {
 public:
  static constexpr const char* kDwarfdump = "llvm-dwarfdump-14";
  static constexpr const char* kOtool = "llvm-otool-14";
  static constexpr double kDefaultWaitSeconds = 60;

  // Whether both tools are found in PATH.
  static bool validateXCRun();

  // The architectures with their UUIDs, in the listing's order (maybe none); nothing, with the
  // error text, when the listing fails.
  std::optional<std::vector<QVXArchitecture>> getArchitecturesOfSymbolsFile(
      const std::string& path, std::string* error) const;

  // Runs the UUID listing. Output text on success; nothing with `error` set on failure. A run
  // that printed only on standard error answers the empty text and sets `error` to that output.
  std::optional<std::string> runDwarfdump(const std::optional<std::string>& architecture,
                                          const std::string& path, std::string* error,
                                          int* terminationStatus = nullptr) const;

  // The __TEXT segment's vmaddr text by load-command name; nothing when none was found or the
  // run failed (then logged SEVERE).
  std::optional<std::map<std::string, std::string>> getSlides(const std::string& path,
                                                              const std::string& arch) const;
  // The same from the load-command listing's text.
  static std::map<std::string, std::string> parseSlides(const std::string& listing);

  void setWaitSeconds(double seconds) { waitSeconds_ = seconds; }

 private:
  double waitSeconds_ = kDefaultWaitSeconds;
};

}  // namespace qvx::symbols

#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Prints `line` and a line feed on standard output (one write per line), or into the capture
// installed by a StandardOutputCapture.
void printLine(std::string_view line);

// Collects the printed lines for its lifetime instead of writing them (tests). Captures nest; the
// innermost gets the lines.
class StandardOutputCapture {
 public:
  StandardOutputCapture();
  ~StandardOutputCapture();
  StandardOutputCapture(const StandardOutputCapture&) = delete;
  StandardOutputCapture& operator=(const StandardOutputCapture&) = delete;

  std::vector<std::string> lines() const;

 private:
  friend void printLine(std::string_view line);
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  StandardOutputCapture* previous_ = nullptr;
};

}  // namespace platform

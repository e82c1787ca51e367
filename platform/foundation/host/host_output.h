#pragma once

#include <string>
#include <string_view>

namespace platform {

// Writes the text to standard output as it stands (no line feed added), or to the capture that a
// test installed.
void hostWriteStandardOutput(std::string_view text);

// While it lives, standard output is collected here instead of written.
class StandardOutputCapture {
 public:
  StandardOutputCapture();
  ~StandardOutputCapture();
  StandardOutputCapture(const StandardOutputCapture&) = delete;
  StandardOutputCapture& operator=(const StandardOutputCapture&) = delete;

  std::string text() const;

 private:
  StandardOutputCapture* previous_;
  std::string text_;
  friend void hostWriteStandardOutput(std::string_view text);
};

}  // namespace platform

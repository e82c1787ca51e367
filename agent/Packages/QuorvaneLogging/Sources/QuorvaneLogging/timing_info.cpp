/*
 * Computes a timing record's length and its one-line text, with an absent end read as 0 seconds.
 */
#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/timing_info.h"

#include <cstdio>

namespace qvx {

double TimingInfo::duration() const {
  // Without an end, a start of 1000 gives -1000.
  double endSeconds = end ? end->timeIntervalSince1970() : 0.0;
  return endSeconds - start.timeIntervalSince1970();
}

std::string TimingInfo::debugDescription() const {
  char buffer[400];
  std::string text;
  std::snprintf(buffer, sizeof buffer, "duration: %f ", duration());
  text += buffer;
  std::snprintf(buffer, sizeof buffer, "| start: %.04f ", start.timeIntervalSince1970());
  text += buffer;
  std::snprintf(buffer, sizeof buffer, "| end: %.04f ", end ? end->timeIntervalSince1970() : 0.0);
  text += buffer;
  text += "| name: ";
  // Appended directly, so a long name is not cut at the buffer's 400 bytes.
  text += name;
  return text;
}

}  // namespace qvx

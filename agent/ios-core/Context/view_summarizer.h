#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "agent/ios-core/Context/error_summary.h"
#include "platform/foundation/values/value.h"

namespace qvx {

// What a view's summary says: when the summarizer was made and how long the view lasted (seconds
// since 1970 and seconds on the agent clock), its error counters and, for views started from
// cross-platform fields, those fields.
struct ViewSummary {
  double startTime = 0;
  double duration = 0;
  ErrorSummary errorSummary;
  std::optional<platform::ValueDict> crossPlatformFields;
};

class ViewSummarizing {
 public:
  virtual ~ViewSummarizing() = default;
  virtual void includeEvent(const platform::ValueDict& attributes) = 0;
  virtual ViewSummary makeViewSummary(double endTime) = 0;
};

// Counts the errors and failed requests of the events enriched while its view is current. A flag
// counts only when it is the Boolean true; a status code only when it reads as a 64-bit integer.
// The counters sit under the summarizer's own lock, so events counted on the enrichment queue and
// a summary made on the view context's queue never race.
class ViewSummarizer final : public ViewSummarizing {
 public:
  ViewSummarizer(double createdAt, std::optional<platform::ValueDict> crossPlatformFields)
      : createdAt_(createdAt), crossPlatformFields_(std::move(crossPlatformFields)) {}

  void includeEvent(const platform::ValueDict& attributes) override;
  ViewSummary makeViewSummary(double endTime) override;

 private:
  const double createdAt_;
  const std::optional<platform::ValueDict> crossPlatformFields_;
  std::mutex lock_;
  ErrorSummary counters_;
};

// Whether the attribute is the Boolean true.
bool isTrueFlag(const platform::ValueDict& attributes, const char* key);

}  // namespace qvx

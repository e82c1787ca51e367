#pragma once

namespace qvx::replay {

// The file that keeps the screenshot metrics of the current session across launches.
// A placeholder: a later change fills in its operations.
class SRMetricsFileStore {
 public:
  SRMetricsFileStore() = default;
  virtual ~SRMetricsFileStore() = default;

  SRMetricsFileStore(const SRMetricsFileStore&) = delete;
  SRMetricsFileStore& operator=(const SRMetricsFileStore&) = delete;
};

}  // namespace qvx::replay

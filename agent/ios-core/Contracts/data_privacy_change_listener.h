#pragma once

namespace qvx {

// Told when the user's data collection level or crash-reporting opt-in has changed.
class DataPrivacyChangeListener {
 public:
  virtual ~DataPrivacyChangeListener() = default;
  // `dataCollectionLevel` is the raw value of the DataCollectionLevel in force.
  virtual void dataPrivacyDidChange(int dataCollectionLevel, bool crashReportingEnabled) = 0;
};

}  // namespace qvx

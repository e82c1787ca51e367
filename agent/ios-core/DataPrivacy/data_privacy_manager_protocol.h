#pragma once

#include <cstdint>
#include <functional>

namespace qvx {

// The privacy manager as the classic core sees it: it installs the two callbacks that answer the
// user's current choices and announces every change.
class DataPrivacyManagerProtocol {
 public:
  using CrashReportingOptInCallback = std::function<bool()>;
  using DataCollectionLevelCallback = std::function<int64_t()>;

  virtual ~DataPrivacyManagerProtocol() = default;
  virtual void setCrashReportingOptInCallback(CrashReportingOptInCallback callback) = 0;
  virtual void setDataCollectionLevelCallback(DataCollectionLevelCallback callback) = 0;
  virtual void notifyDataPrivacyChanged() = 0;
};

}  // namespace qvx
